#include "platform/http/serving/chunked_writer.h"

#include <array>
#include <charconv>
#include <tuple>

#include "platform/http/serving/http_date.h"

namespace zorvane::platform {
namespace {

void markBroken(ChunkedWriter& streamed) {
    streamed.broken = true;
    streamed.stream->abandon();
}

awaitable<void> writeStreamHead(tcp::socket& socket, ChunkedWriter& streamed, StreamQueue::Head& head) {
    http::response<http::empty_body> reply{static_cast<http::status>(head.status), streamed.version};
    for (const auto& [name, value] : head.headers) reply.set(name, value);
    if (!reply.count(http::field::date)) reply.set(http::field::date, httpDate());
    // An HTTP/1.0 client is sent the body as it is, ended by the close.
    streamed.keepAlive = streamed.chunked() && streamed.mayKeepAlive();
    reply.keep_alive(streamed.keepAlive);
    if (streamed.chunked()) reply.chunked(true);
    http::response_serializer<http::empty_body> serializer(reply);
    auto [ec, written] = co_await http::async_write_header(socket, serializer, noThrow);
    if (ec) markBroken(streamed);
}

awaitable<void> writeStreamPiece(tcp::socket& socket, ChunkedWriter& streamed, std::string_view bytes) {
    if (streamed.broken || streamed.headOnly) co_return;
    boost::system::error_code ec;
    if (streamed.chunked()) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits - 2, bytes.size(), 16).ptr;
        *end++ = '\r';
        *end++ = '\n';
        std::string_view size(digits, static_cast<std::size_t>(end - digits));
        std::array<asio::const_buffer, 3> chunk{asio::buffer(size), asio::buffer(bytes), asio::buffer("\r\n", 2)};
        std::tie(ec, std::ignore) = co_await asio::async_write(socket, chunk, noThrow);
    } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(socket, asio::buffer(bytes), noThrow);
    }
    if (ec) markBroken(streamed);
}

}  // namespace

awaitable<void> sendStreamWhileRunning(tcp::socket& socket, ChunkedWriter& streamed) {
    for (;;) {
        auto taken = streamed.stream->take();
        if (taken.finished) co_return;
        if (taken.head) co_await writeStreamHead(socket, streamed, *taken.head);
        if (!taken.bytes.empty()) co_await writeStreamPiece(socket, streamed, taken.bytes);
        if (!taken.head && taken.bytes.empty()) co_await streamed.stream->changed();
    }
}

awaitable<void> endStream(tcp::socket& socket, ChunkedWriter& streamed) {
    if (streamed.broken || streamed.headOnly || !streamed.chunked()) co_return;
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), noThrow);
    if (ec) markBroken(streamed);
}

}  // namespace zorvane::platform
