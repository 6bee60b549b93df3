#include "platform/http/serving/session.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <string>

#include "platform/http/serving/chunked_writer.h"
#include "platform/http/serving/connection_body.h"
#include "platform/http/serving/http_date.h"
#include "platform/http/serving/progress_watch.h"
#include "platform/http/serving/request_head.h"
#include "platform/http/serving/request_target.h"
#include "platform/http/serving/stock_reply.h"
#include "platform/http/serving/websocket_session.h"
#include "platform/metrics/metrics.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t headerLimit = 64 * 1024;
// A body the handler left unread is read and dropped after the reply when no more than
// this remains, so keep-alive clients need not reconnect after a refusal.
constexpr std::uint64_t drainLimit = 256 * 1024;

HeaderList headersOf(const http::fields& fields) {
    HeaderList headers;
    for (const auto& field : fields) headers.emplace_back(field.name_string(), field.value());
    return headers;
}


awaitable<void> drainUntilClosed(tcp::socket& socket) {
    char sink[16 * 1024];
    for (;;) {
        auto [readError, ignored] = co_await socket.async_read_some(asio::buffer(sink), noThrow);
        if (readError) co_return;
    }
}

// Ends the sending side, then reads and drops what the client still sends for a short
// while, so that closing does not reset the connection before the reply is read.
// The drain and its deadline are one awaited operation: whichever ends first cancels the
// other, and both have finished before the session may go.
awaitable<void> closeGracefully(tcp::socket& socket) {
    using namespace asio::experimental::awaitable_operators;
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    asio::steady_timer deadline(socket.get_executor(), std::chrono::milliseconds(500));
    co_await (drainUntilClosed(socket) || deadline.async_wait(noThrow));
}

awaitable<void> writeCanned(tcp::socket& socket, StockStatus status) {
    std::string reply = closingRefusal(status);
    co_await asio::async_write(socket, asio::buffer(reply), noThrow);
    co_await closeGracefully(socket);
}

awaitable<void> answerUnreadable(tcp::socket& socket, boost::system::error_code ec) {
    if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) co_return;
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) co_return;
    co_await writeCanned(socket, ec == http::error::header_limit ? StockStatus::headerFieldsTooLarge
                                                                 : StockStatus::badRequest);
}

awaitable<bool> writeResponse(tcp::socket& socket, Response& response, unsigned version, bool headOnly,
                                     bool keepAlive) {
    http::response<http::string_body> reply{static_cast<http::status>(response.status()), version};
    for (const auto& [name, value] : response.headers()) reply.set(name, value);
    if (!response.header("Date")) reply.set(http::field::date, httpDate());
    reply.body() = std::move(response.body());
    reply.keep_alive(keepAlive);
    reply.prepare_payload();

    http::response_serializer<http::string_body> serializer(reply);
    auto [ec, written] = headOnly ? co_await http::async_write_header(socket, serializer, noThrow)
                                  : co_await http::async_write(socket, serializer, noThrow);
    if (ec || !keepAlive) {
        co_await closeGracefully(socket);
        co_return false;
    }
    co_return true;
}

// The parser knows only HTTP/1.0 and 1.1. A later HTTP/1 minor version is served as 1.1,
// so once the request line is in, its minor digit is rewritten. An over-long line is
// left for the parser to refuse.
awaitable<boost::system::error_code> readRequestLine(tcp::socket& socket, beast::flat_buffer& buffer) {
    for (;;) {
        char* received = static_cast<char*>(buffer.data().data());
        std::string_view line(received, buffer.size());
        if (std::size_t end = line.find('\n'); end != std::string_view::npos) {
            line = line.substr(0, end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            std::size_t at = line.size() >= 9 ? line.size() - 9 : 0;
            if (line.substr(at, 8) == " HTTP/1." && line.back() >= '2' && line.back() <= '9')
                received[line.size() - 1] = '1';
            co_return boost::system::error_code();
        }
        if (buffer.size() >= headerLimit) co_return boost::system::error_code();
        auto [ec, got] = co_await socket.async_read_some(buffer.prepare(beast::read_size(buffer, headerLimit)),
                                                         noThrow);
        if (ec) co_return ec;
        buffer.commit(got);
    }
}

awaitable<bool> serveOne(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser,
                         Dispatcher& dispatcher, ProgressWatch& watch) {
    const auto& message = parser.get();
    unsigned version = message.version();
    HeaderList headers = headersOf(message);
    auto target = parseRequestTarget(message.target());
    auto refusal = target ? refusalOf(version, headers) : StockStatus::badRequest;
    if (refusal) {
        co_await writeCanned(socket, *refusal);
        co_return false;
    }
    bool continueExpected = version >= 11 && beast::iequals(message[http::field::expect], "100-continue");
    // An HTTP/1.0 client cannot know where a chunked body ends without the close.
    bool closeAfterReply = !message.keep_alive() || (version < 11 && findHeader(headers, "Transfer-Encoding"));
    ConnectionBody body(socket, buffer, parser, continueExpected);
    Request request(std::string(message.method_string()), std::move(target->path), std::move(target->rawQuery),
                    std::move(headers), body);
    Response response;
    bool headOnly = message.method() == http::verb::head;
    ChunkedWriter streamWriter(socket, version, headOnly, [&] {
        return !closeAfterReply && !request.bodyLimitExceeded() && body.finishWithoutWaiting();
    });
    bool reusable = co_await dispatcher.dispatch(request, response, body, streamWriter, watch);
    watch.handling();
    if (auto accepted = response.takeWebSocket(); accepted && websocket::isUpgrade(request)) {
        co_await serveWebSocket(socket, message, std::move(*accepted), dispatcher.jobThreads());
        co_await closeGracefully(socket);
        co_return false;
    }
    if (response.streamStarted()) {
        if (reusable) co_return true;
        co_await closeGracefully(socket);
        co_return false;
    }

    bool bodyDone = body.finishWithoutWaiting();
    bool keepAlive = reusable && !closeAfterReply && !request.bodyLimitExceeded() &&
                     (bodyDone || body.drainable(drainLimit));
    // A chunked body tells how long it is only by ending, so what the handler left of it
    // is dropped before the reply, which can then say whether the connection stays.
    if (keepAlive && !bodyDone && !body.lengthAnnounced()) {
        watch.readingRequest();
        bodyDone = keepAlive = co_await body.drain(drainLimit);
        watch.handling();
    }
    if (!co_await writeResponse(socket, response, version, headOnly, keepAlive)) co_return false;
    if (bodyDone) co_return true;
    watch.readingRequest();
    if (co_await body.drain(drainLimit)) co_return true;
    co_await closeGracefully(socket);
    co_return false;
}

awaitable<void> serveRequests(tcp::socket& socket, Dispatcher& dispatcher, ProgressWatch& watch) {
    try {
        beast::flat_buffer buffer;
        for (bool first = true, keepAlive = true; keepAlive; first = false) {
            if (buffer.size() == 0) buffer.shrink_to_fit();  // idle connections keep no buffer
            if (!first && buffer.size() == 0) watch.awaitingRequest();
            else if (!first) watch.readingRequest();
            RequestParser parser;
            parser.header_limit(headerLimit);
            parser.body_limit(boost::none);
            if (co_await readRequestLine(socket, buffer)) {
                // The socket is not read again after its end; what came before it may
                // still be no HTTP at all, which gets its 400.
                boost::system::error_code ec;
                parser.put(buffer.data(), ec);
                if (ec && ec != http::error::need_more) co_await answerUnreadable(socket, ec);
                co_return;
            }
            auto [ec, ignored] = co_await http::async_read_header(socket, buffer, parser, noThrow);
            if (ec) {
                co_await answerUnreadable(socket, ec);
                co_return;
            }
            watch.readingRequest();  // the body, if any, follows
            keepAlive = co_await serveOne(socket, buffer, parser, dispatcher, watch);
        }
    } catch (const std::exception&) {
        // The connection goes; the service stays.
    }
}

}  // namespace

awaitable<void> serveConnection(tcp::socket socket, Dispatcher& dispatcher, ConnectionTimeLimits limits) {
    using namespace asio::experimental::awaitable_operators;
    metrics::Held open(metrics::Level::openConnections);
    ProgressWatch watch(socket, limits);
    // The watch never ends first: it outlives a cut, so the requests always finish their own way.
    if (watch.watches()) co_await (serveRequests(socket, dispatcher, watch) || watch.watch());
    else co_await serveRequests(socket, dispatcher, watch);
}

}  // namespace zorvane::platform
