#include "platform/http/serving/connection_body.h"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/formats/json_first_object.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t firstReadAhead = 64 * 1024;
constexpr std::size_t jsonReadSize = 16 * 1024;

}  // namespace

ConnectionBody::ConnectionBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                               bool continueExpected)
    : socket_(socket), buffer_(buffer), parser_(parser), continuePending_(continueExpected) {}

awaitable<void> ConnectionBody::readAhead(BodyRead plan) {
    switch (plan.extent) {
        case BodyRead::Extent::nothing: co_return;
        case BodyRead::Extent::whole: co_await readWhole(plan.cap); break;
        case BodyRead::Extent::firstJsonValue: co_await readFirstJsonValue(plan.cap); break;
    }
    readAhead_.resize(filled_);
}

awaitable<void> ConnectionBody::readWhole(std::uint64_t cap) {
    auto announced = announcedLength();
    // The handler refuses a body announced as over its cap without reading any of it.
    if (announced && *announced > cap) co_return;
    // One byte past the cap tells a body over it from one of exactly the cap. The memory grows
    // with the bytes that came, never to a length that was only announced.
    const std::uint64_t wanted = announced ? *announced : cap + 1;
    while (filled_ < wanted) {
        std::uint64_t window = std::max<std::uint64_t>(filled_, firstReadAhead);
        if (!co_await readAheadSome(static_cast<std::size_t>(std::min(window, wanted - filled_)))) co_return;
    }
}

awaitable<void> ConnectionBody::readFirstJsonValue(std::uint64_t cap) {
    // As with a whole body: refused unread when announced over the cap, else read to one byte past it at most.
    if (announcedLength().value_or(0) > cap) co_return;
    JsonObjectReader reader;
    while (filled_ <= cap) {
        std::size_t before = filled_;
        if (!co_await readAheadSome(static_cast<std::size_t>(std::min<std::uint64_t>(jsonReadSize, cap + 1 - filled_))))
            co_return;
        if (reader.feed(std::string_view(readAhead_.data() + before, filled_ - before))) co_return;
    }
}

awaitable<bool> ConnectionBody::readAheadSome(std::size_t wanted) {
    // Grown only once full, so a body that stops coming keeps its first buffer and is never
    // copied; grown without filling what the reads are about to overwrite.
    if (filled_ == readAhead_.size())
        readAhead_.resize_and_overwrite(filled_ + wanted, [](char*, std::size_t size) { return size; });
    auto got = co_await readSome(std::span(readAhead_.data() + filled_, readAhead_.size() - filled_));
    if (!got) co_return false;
    filled_ += *got;
    co_return *got > 0;
}

awaitable<Result<std::size_t>> ConnectionBody::readSome(std::span<char> into) {
    auto got = co_await readSomeOnce(into);
    if (!got) failure_ = got.error();
    co_return got;
}

awaitable<Result<std::size_t>> ConnectionBody::readSomeOnce(std::span<char> into) {
    // A body whose stream broke is not read again: the parser has given up on it.
    if (failure_) co_return fail(*failure_);
    if (into.empty() || finished()) co_return 0;
    if (continuePending_) {
        // Clients that ask first send the body only after this line.
        continuePending_ = false;
        auto [ec, ignored] =
            co_await asio::async_write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), noThrow);
        if (ec) co_return fail(ec.message());
    }
    // Once the bytes that came with the header are used up, a body of known length is read
    // straight into the caller's memory, in reads as large as it asks for.
    if (!direct_ && buffer_.size() == 0) {
        if (auto remaining = parser_.content_length_remaining()) {
            direct_ = true;
            directRemaining_ = *remaining;
        }
    }
    if (direct_) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), directRemaining_));
        auto [ec, got] = co_await socket_.async_read_some(asio::buffer(into.data(), wanted), noThrow);
        if (ec) co_return fail(ec == asio::error::eof ? "unexpected EOF in request body" : ec.message());
        directRemaining_ -= got;
        co_return got;
    }
    for (;;) {
        auto& body = parser_.get().body();
        body.data = into.data();
        body.size = into.size();
        auto [ec, ignored] = co_await http::async_read_some(socket_, buffer_, parser_, noThrow);
        if (ec == http::error::need_buffer) ec = {};
        std::size_t got = into.size() - body.size;
        if (got > 0 || parser_.is_done()) co_return got;
        if (ec) co_return fail(ec.message());
    }
}

Result<std::size_t> ConnectionBody::read(std::span<char> into) {
    std::size_t n = std::min(into.size(), readAhead_.size() - handedOut_);
    if (n == 0 && !into.empty()) {
        if (auto end = endOfReadAhead(); !end) return fail(std::move(end.error()));
        return 0;
    }
    std::memcpy(into.data(), readAhead_.data() + handedOut_, n);
    handedOut_ += n;
    return n;
}

Result<std::string> ConnectionBody::takeRest(std::uint64_t atMost) {
    // The upload the handler keeps is the very memory it was read into.
    std::string rest = handedOut_ == 0 ? std::move(readAhead_) : readAhead_.substr(handedOut_);
    readAhead_.clear();
    handedOut_ = 0;
    if (rest.size() >= atMost) {
        rest.resize(static_cast<std::size_t>(atMost));
        return rest;
    }
    if (auto end = endOfReadAhead(); !end) return fail(std::move(end.error()));
    return rest;
}

Status ConnectionBody::endOfReadAhead() const {
    if (failure_) return fail(*failure_);
    if (!finished()) return fail("http: request body was not read ahead");
    return {};
}

std::optional<std::uint64_t> ConnectionBody::announcedLength() const {
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
}

bool ConnectionBody::peerClosed() {
    pollfd connection{socket_.native_handle(), POLLRDHUP, 0};
    return ::poll(&connection, 1, 0) > 0 && (connection.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

bool ConnectionBody::finishWithoutWaiting() {
    if (direct_) return directRemaining_ == 0;
    char scratch[8192];
    while (!parser_.is_done() && buffer_.size() > 0) {
        auto& body = parser_.get().body();
        body.data = scratch;
        body.size = sizeof scratch;
        boost::system::error_code ec;
        std::size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::need_buffer) ec = {};
        if (ec || (used == 0 && body.size == sizeof scratch)) return false;
    }
    return parser_.is_done();
}

bool ConnectionBody::drainable(std::uint64_t limit) const {
    if (continuePending_) return false;
    std::uint64_t announced = direct_ ? directRemaining_ : parser_.content_length_remaining().value_or(0);
    return announced <= limit;
}

awaitable<bool> ConnectionBody::drain(std::uint64_t limit) {
    char sink[16 * 1024];
    for (std::uint64_t dropped = 0; !finished();) {
        auto got = co_await readSome(std::span(sink));
        if (!got) co_return false;
        dropped += *got;
        if (dropped > limit) co_return false;
    }
    co_return true;
}

}  // namespace zorvane::platform
