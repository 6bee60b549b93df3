#pragma once

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/http/beast.h"
#include "platform/http/request.h"

namespace zorvane::platform {

// The request body, read off the connection by the handler's own thread while the
// session waits for it, so nothing else touches the socket meanwhile.
class ConnectionBody final : public BodySource {
public:
    ConnectionBody(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser, bool continueExpected)
        : socket_(socket), buffer_(buffer), parser_(parser), continuePending_(continueExpected) {}

    Result<std::size_t> read(std::span<char> into) override {
        if (into.empty() || finished()) return 0;
        boost::system::error_code ec;
        if (continuePending_) {
            // Clients that ask first send the body only after this line.
            continuePending_ = false;
            asio::write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
            if (ec) return fail(ec.message());
        }
        // Once the bytes that came with the header are used up, a body of known length is
        // read straight into the caller's memory, in reads as large as it asks for.
        if (!direct_ && buffer_.size() == 0) {
            if (auto remaining = parser_.content_length_remaining()) {
                direct_ = true;
                directRemaining_ = *remaining;
            }
        }
        return direct_ ? readDirect(into) : readThroughParser(into);
    }

    std::optional<std::uint64_t> announcedLength() const override {
        if (auto length = parser_.content_length()) return *length;
        return std::nullopt;
    }

    // An orderly close reads as end of stream, a reset as an error; bytes still to be read,
    // such as a next request, mean the client is there.
    bool peerClosed() override {
        char next;
        ssize_t got = ::recv(socket_.native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

    // Whether the body has been read to its end, taking what is left from bytes already
    // received, without waiting for more.
    bool finishWithoutWaiting() {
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

    // Whether the rest of the body may be read and dropped after the reply: the client is
    // not waiting for the go-ahead to send it, and no more than `limit` is announced.
    bool drainable(std::uint64_t limit) const {
        if (continuePending_) return false;
        std::uint64_t announced = direct_ ? directRemaining_ : parser_.content_length_remaining().value_or(0);
        return announced <= limit;
    }

    // Reads and drops the rest of the body; false when more than `limit` bytes come or the
    // body does not end cleanly.
    awaitable<bool> drain(std::uint64_t limit) {
        char sink[16 * 1024];
        for (std::uint64_t dropped = 0; !finished(); ) {
            std::size_t got = 0;
            if (direct_) {
                std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof sink, directRemaining_));
                auto [ec, n] = co_await socket_.async_read_some(asio::buffer(sink, wanted), noThrow);
                if (ec) co_return false;
                directRemaining_ -= n;
                got = n;
            } else {
                auto& body = parser_.get().body();
                body.data = sink;
                body.size = sizeof sink;
                auto [ec, ignored] = co_await http::async_read_some(socket_, buffer_, parser_, noThrow);
                if (ec && ec != http::error::need_buffer) co_return false;
                got = sizeof sink - body.size;
            }
            dropped += got;
            if (dropped > limit) co_return false;
        }
        co_return true;
    }

private:
    bool finished() const { return direct_ ? directRemaining_ == 0 : parser_.is_done(); }

    Result<std::size_t> readDirect(std::span<char> into) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), directRemaining_));
        boost::system::error_code ec;
        std::size_t got = socket_.read_some(asio::buffer(into.data(), wanted), ec);
        if (ec) return fail(ec == asio::error::eof ? "unexpected EOF in request body" : ec.message());
        directRemaining_ -= got;
        return got;
    }

    Result<std::size_t> readThroughParser(std::span<char> into) {
        buffer_.reserve(chunkedReadSize);
        for (;;) {
            auto& body = parser_.get().body();
            body.data = into.data();
            body.size = into.size();
            boost::system::error_code ec;
            http::read_some(socket_, buffer_, parser_, ec);
            if (ec == http::error::need_buffer) ec = {};
            std::size_t got = into.size() - body.size;
            if (got > 0 || parser_.is_done()) return got;
            if (ec) return fail(ec.message());
        }
    }

    static constexpr std::size_t chunkedReadSize = 64 * 1024;

    tcp::socket& socket_;
    beast::flat_buffer& buffer_;
    RequestParser& parser_;
    bool continuePending_;
    bool direct_ = false;
    std::uint64_t directRemaining_ = 0;
};

}  // namespace zorvane::platform
