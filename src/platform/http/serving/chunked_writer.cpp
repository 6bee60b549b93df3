#include "platform/http/serving/chunked_writer.h"

#include <array>
#include <charconv>
#include <tuple>

#include "platform/http/serving/http_date.h"

namespace zorvane::platform {

ChunkedWriter::ChunkedWriter(tcp::socket& socket, unsigned version, bool headOnly,
                             std::function<bool()> requestLeavesConnection)
    : socket_(socket), queue_(StreamQueue::create(socket.get_executor())), version_(version), headOnly_(headOnly),
      requestLeavesConnection_(std::move(requestLeavesConnection)) {}

awaitable<void> ChunkedWriter::sendWhileRunning() {
    for (;;) {
        auto taken = queue_->take();
        if (taken.finished) co_return;
        if (taken.head) co_await writeHead(*taken.head);
        if (!taken.bytes.empty()) co_await writePiece(taken.bytes);
        if (!taken.head && taken.bytes.empty()) co_await queue_->changed();
    }
}

awaitable<void> ChunkedWriter::end() {
    if (broken_ || headOnly_ || !chunked()) co_return;
    auto [ec, written] = co_await asio::async_write(socket_, asio::buffer("0\r\n\r\n", 5), noThrow);
    if (ec) markBroken();
}

bool ChunkedWriter::keepsConnection() const {
    // An HTTP/1.0 client learns where the body ends only by the close.
    return chunked() && requestLeftConnection_ && !cut_ && !broken_;
}

awaitable<void> ChunkedWriter::writeHead(StreamQueue::Head& head) {
    http::response<http::empty_body> reply{static_cast<http::status>(head.status), version_};
    for (const auto& [name, value] : head.headers) reply.set(name, value);
    if (!reply.count(http::field::date)) reply.set(http::field::date, httpDate());
    requestLeftConnection_ = requestLeavesConnection_();
    reply.keep_alive(keepsConnection());
    if (chunked()) reply.chunked(true);
    http::response_serializer<http::empty_body> serializer(reply);
    auto [ec, written] = co_await http::async_write_header(socket_, serializer, noThrow);
    if (ec) markBroken();
}

awaitable<void> ChunkedWriter::writePiece(std::string_view bytes) {
    if (broken_ || headOnly_) co_return;
    boost::system::error_code ec;
    if (chunked()) {
        char digits[24];
        auto sizeEnd = std::to_chars(digits, digits + sizeof digits - 2, bytes.size(), 16).ptr;
        *sizeEnd++ = '\r';
        *sizeEnd++ = '\n';
        std::string_view size(digits, static_cast<std::size_t>(sizeEnd - digits));
        std::array<asio::const_buffer, 3> chunk{asio::buffer(size), asio::buffer(bytes), asio::buffer("\r\n", 2)};
        std::tie(ec, std::ignore) = co_await asio::async_write(socket_, chunk, noThrow);
    } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(socket_, asio::buffer(bytes), noThrow);
    }
    if (ec) markBroken();
}

void ChunkedWriter::markBroken() {
    broken_ = true;
    queue_->abandon();
}

}  // namespace zorvane::platform
