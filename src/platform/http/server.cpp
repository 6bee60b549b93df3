#include "platform/http/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <array>
#include <ctime>
#include <charconv>
#include <functional>
#include <tuple>
#include <thread>
#include <vector>

#include "platform/formats/json.h"
#include "platform/http/connection_body.h"
#include "platform/http/counted_request.h"
#include "platform/http/handler_threads.h"
#include "platform/http/listen_address.h"
#include "platform/http/reply_stream.h"
#include "platform/http/request_head.h"
#include "platform/http/request_target.h"
#include "platform/os/logger.h"
#include "platform/os/stop_signals.h"

namespace zorvane::platform {
namespace {

constexpr std::size_t headerLimit = 64 * 1024;
// A body the handler left unread is read and dropped after the reply when no more than
// this remains, so keep-alive clients need not reconnect after a refusal.
constexpr std::uint64_t drainLimit = 256 * 1024;

std::string httpDate() {
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[40];
    std::time_t now = std::time(nullptr);
    if (now != cachedSecond) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::strftime(cached, sizeof cached, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        cachedSecond = now;
    }
    return cached;
}

HeaderList headersOf(const http::fields& fields) {
    HeaderList headers;
    for (const auto& field : fields) headers.emplace_back(field.name_string(), field.value());
    return headers;
}

// What the route's handler threw, or nothing when it returned.
std::optional<std::string> runHandler(const Route& route, Request& request, Response& response) {
    try {
        route.handler(request, response);
        return std::nullopt;
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "unknown exception";
    }
}

// A failure of the server itself, answered in the shape of the routes' own errors.
void replaceWithError(Response& response, int status, std::string_view message) {
    response = Response();
    response.setHeader("Content-Type", "application/json");
    response.writeStatus(status);
    response.writeBody(Json::object().set("error", message).encode() + "\n");
}

// A streamed reply as it goes out: how it is framed, and what became of the connection.
struct StreamedReply {
    std::shared_ptr<ReplyStream> stream;
    unsigned version;
    bool headOnly;
    std::function<bool()> mayKeepAlive;  // asked when the head goes
    bool keepAlive = false;
    bool broken = false;  // a write failed: the client is gone
    bool chunked() const { return version >= 11; }
};

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& known) {
        return known.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

class Server::Impl {
public:
    Impl(std::string address, const Router& router) : address_(std::move(address)), router_(router) {
        try {
            loops_ = makeLoops();
        } catch (const boost::system::system_error& failure) {
            setupFailure_ = failure.code().message();
        }
    }

    Status listenAndServe() {
        blockStopSignals();
        if (closed_) return {};
        if (setupFailure_) return listenFailure(address_, *setupFailure_);
        auto port = resolvePort(address_);
        if (!port) return fail(port.error());
        if (auto listening = listen(*port); !listening) return listening;

        asio::co_spawn(acceptorLoop_, keepAccepting(), asio::detached);
        std::vector<std::thread> threads;
        try {
            for (auto& loop : loops_)
                threads.emplace_back([&loop] {
                    auto idleIsNoReasonToReturn = asio::make_work_guard(*loop);
                    loop->run();
                });
        } catch (const std::system_error& failure) {
            // The host's thread limit: a start-up failure like any other, not an abort.
            close();
            for (auto& thread : threads) thread.join();
            return listenFailure(address_, "start event loops: " + failure.code().message());
        }
        acceptorLoop_.run();
        for (auto& thread : threads) thread.join();
        return {};
    }

    void close() {
        closed_ = true;
        acceptorLoop_.stop();
        for (auto& loop : loops_) loop->stop();
    }

private:
    Status listen(unsigned short port) {
        boost::system::error_code ec;
        auto stepFailure = [&](std::string_view step) {
            return listenFailure(address_, std::string(step) + ": " + ec.message());
        };
        // Dual-stack where the host has IPv6, so one socket takes both families.
        acceptor_.open(tcp::v6(), ec);
        if (!ec) acceptor_.set_option(asio::ip::v6_only(false), ec);
        tcp::endpoint endpoint(tcp::v6(), port);
        if (ec) {
            acceptor_.close(ec);
            acceptor_.open(tcp::v4(), ec);
            if (ec) return stepFailure("socket");
            endpoint = tcp::endpoint(tcp::v4(), port);
        }
        acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor_.bind(endpoint, ec);
        if (ec) return stepFailure("bind");
        acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return stepFailure("listen");
        return {};
    }

    // Whatever escapes the accept loop is logged and the loop starts again, after a pause so
    // that a failure that repeats does not spin.
    awaitable<void> keepAccepting() {
        for (;;) {
            std::exception_ptr failure;
            try {
                co_await acceptLoop();
                co_return;
            } catch (...) {
                failure = std::current_exception();
            }
            log("http: Accept loop failed: " + describe(failure) + "; restarting");
            asio::steady_timer pause(acceptorLoop_, std::chrono::milliseconds(100));
            co_await pause.async_wait(noThrow);
        }
    }

    awaitable<void> acceptLoop() {
        std::chrono::milliseconds retryDelay{0};
        for (;;) {
            // Each connection lives on one loop, so its steps never wait on another thread.
            asio::io_context& loop = *loops_[nextLoop_++ % loops_.size()];
            auto [ec, socket] = co_await acceptor_.async_accept(loop, noThrow);
            if (ec == asio::error::operation_aborted) co_return;
            if (!ec) ec = serveAccepted(loop, std::move(socket));
            if (ec) {
                // Out of descriptors or memory: back off rather than spin.
                retryDelay = std::clamp(retryDelay * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
                log("http: Accept error: " + ec.message() + "; retrying in " + std::to_string(retryDelay.count()) +
                    "ms");
                asio::steady_timer pause(acceptorLoop_, retryDelay);
                co_await pause.async_wait(noThrow);
                continue;
            }
            retryDelay = std::chrono::milliseconds(0);
        }
    }

    // Starts the connection's session; setting it up can itself run out of descriptors.
    boost::system::error_code serveAccepted(asio::io_context& loop, tcp::socket socket) {
        try {
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            asio::co_spawn(loop, session(std::move(socket)), asio::detached);
            return {};
        } catch (const boost::system::system_error& failure) {
            return failure.code();
        }
    }

    awaitable<void> session(tcp::socket socket) {
        metrics::Held open(metrics::Level::openConnections);
        try {
            beast::flat_buffer buffer;
            for (bool keepAlive = true; keepAlive;) {
                if (buffer.size() == 0) buffer.shrink_to_fit();  // idle connections keep no buffer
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
                keepAlive = co_await serveOne(socket, buffer, parser);
            }
        } catch (const std::exception&) {
            // The connection goes; the service stays.
        }
    }

    // The parser knows only HTTP/1.0 and 1.1. A later HTTP/1 minor version is served as 1.1,
    // so once the request line is in, its minor digit is rewritten. An over-long line is
    // left for the parser to refuse.
    static awaitable<boost::system::error_code> readRequestLine(tcp::socket& socket, beast::flat_buffer& buffer) {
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

    awaitable<bool> serveOne(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser) {
        const auto& message = parser.get();
        unsigned version = message.version();
        HeaderList headers = headersOf(message);
        auto target = parseRequestTarget(message.target());
        auto refusal = target ? refusalOf(version, headers) : std::optional<std::string_view>("400 Bad Request");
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
        StreamedReply streamed{ReplyStream::create(socket.get_executor()), version,
                               message.method() == http::verb::head,
                               [&] {
                                   return !closeAfterReply && !request.bodyLimitExceeded() &&
                                          body.finishWithoutWaiting();
                               }};
        bool reusable = co_await dispatch(socket, request, response, body, streamed);
        if (response.streamStarted()) {
            if (reusable && streamed.keepAlive && !streamed.broken) co_return true;
            co_await closeGracefully(socket);
            co_return false;
        }

        bool bodyDone = body.finishWithoutWaiting();
        bool keepAlive = reusable && !closeAfterReply && !request.bodyLimitExceeded() &&
                         (bodyDone || body.drainable(drainLimit));
        // A chunked body tells how long it is only by ending, so what the handler left of it
        // is dropped before the reply, which can then say whether the connection stays.
        if (keepAlive && !bodyDone && !body.lengthAnnounced()) bodyDone = keepAlive = co_await body.drain(drainLimit);
        if (!co_await writeResponse(socket, response, version, message.method() == http::verb::head, keepAlive))
            co_return false;
        if (bodyDone || co_await body.drain(drainLimit)) co_return true;
        co_await closeGracefully(socket);
        co_return false;
    }

    // Runs the route's handler. When it throws, or no thread can be had for it, the reply is a
    // JSON error and the connection is not to be used again: false then. A handler on a thread
    // of its own may stream its reply, which goes out while it runs.
    awaitable<bool> dispatch(tcp::socket& socket, Request& request, Response& response, ConnectionBody& body,
                             StreamedReply& streamed) {
        const Route* route = router_.find(request.path());
        CountedRequest counted(route, request, response);
        if (!route) {
            Router::answerUnrouted(request, response);
            co_return true;
        }
        std::optional<std::string> thrown;
        if (route->bodyRead) co_await body.readAhead(route->bodyRead(request));
        if (route->runs == Runs::onEventLoop) {
            thrown = runHandler(*route, request, response);
        } else {
            response.streamThrough(streamed.stream);
            auto started = handlerThreads_.run([&, stream = streamed.stream] {
                thrown = runHandler(*route, request, response);
                stream->finish();
            });
            if (!started) {
                log("http: No thread for the handler of " + request.path() + ": " + started.error().message());
                replaceWithError(response, 503, "no thread for the request: " + started.error().message());
                co_return false;
            }
            co_await sendStreamWhileRunning(socket, streamed);
        }
        if (thrown) log("http: Handler of " + request.path() + " failed: " + *thrown);
        if (response.streamStarted()) {
            // A stream cut short without its last chunk tells the client it is incomplete.
            bool whole = !thrown && !response.streamCut();
            if (whole) co_await endStream(socket, streamed);
            co_return whole;
        }
        if (thrown) {
            replaceWithError(response, 500, "internal server error");
            co_return false;
        }
        co_return true;
    }

    // Sends what the handler streams until it has returned; a handler that does not stream
    // is only waited for.
    static awaitable<void> sendStreamWhileRunning(tcp::socket& socket, StreamedReply& streamed) {
        for (;;) {
            auto taken = streamed.stream->take();
            if (taken.finished) co_return;
            if (taken.head) co_await writeStreamHead(socket, streamed, *taken.head);
            if (!taken.bytes.empty()) co_await writeStreamPiece(socket, streamed, taken.bytes);
            if (!taken.head && taken.bytes.empty()) co_await streamed.stream->changed();
        }
    }

    static awaitable<void> writeStreamHead(tcp::socket& socket, StreamedReply& streamed, ReplyStream::Head& head) {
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

    static awaitable<void> writeStreamPiece(tcp::socket& socket, StreamedReply& streamed, std::string_view bytes) {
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

    static awaitable<void> endStream(tcp::socket& socket, StreamedReply& streamed) {
        if (streamed.broken || streamed.headOnly || !streamed.chunked()) co_return;
        auto [ec, written] = co_await asio::async_write(socket, asio::buffer("0\r\n\r\n", 5), noThrow);
        if (ec) markBroken(streamed);
    }

    static void markBroken(StreamedReply& streamed) {
        streamed.broken = true;
        streamed.stream->abandon();
    }

    static awaitable<bool> writeResponse(tcp::socket& socket, Response& response, unsigned version, bool headOnly,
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

    static awaitable<void> answerUnreadable(tcp::socket& socket, boost::system::error_code ec) {
        if (ec.category() != http::make_error_code(http::error::end_of_stream).category()) co_return;
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) co_return;
        co_await writeCanned(socket, ec == http::error::header_limit ? "431 Request Header Fields Too Large"
                                                                     : "400 Bad Request");
    }

    static awaitable<void> writeCanned(tcp::socket& socket, std::string_view statusLine) {
        std::string reply = "HTTP/1.1 " + std::string(statusLine) +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                            std::string(statusLine);
        co_await asio::async_write(socket, asio::buffer(reply), noThrow);
        co_await closeGracefully(socket);
    }

    // Ends the sending side, then reads and drops what the client still sends for a short
    // while, so that closing does not reset the connection before the reply is read.
    // The drain and its deadline are one awaited operation: whichever ends first cancels the
    // other, and both have finished before the session may go.
    static awaitable<void> closeGracefully(tcp::socket& socket) {
        using namespace asio::experimental::awaitable_operators;
        boost::system::error_code ec;
        socket.shutdown(tcp::socket::shutdown_send, ec);
        asio::steady_timer deadline(socket.get_executor(), std::chrono::milliseconds(500));
        co_await (drainUntilClosed(socket) || deadline.async_wait(noThrow));
    }

    static awaitable<void> drainUntilClosed(tcp::socket& socket) {
        char sink[16 * 1024];
        for (;;) {
            auto [readError, ignored] = co_await socket.async_read_some(asio::buffer(sink), noThrow);
            if (readError) co_return;
        }
    }

    static std::vector<std::unique_ptr<asio::io_context>> makeLoops() {
        std::vector<std::unique_ptr<asio::io_context>> loops(std::max(1u, std::thread::hardware_concurrency()));
        for (auto& loop : loops) {
            loop = std::make_unique<asio::io_context>(1);
            // Sets up the loop's descriptors now, while there are some to be had.
            asio::steady_timer warmUp(*loop);
        }
        return loops;
    }

    std::string address_;
    const Router& router_;
    // Before the acceptor's loop, so it outlives the accept waiting there with a socket of one of them.
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    asio::io_context acceptorLoop_{1};
    tcp::acceptor acceptor_{acceptorLoop_};
    std::optional<std::string> setupFailure_;
    HandlerThreads handlerThreads_;
    std::size_t nextLoop_ = 0;
    std::atomic<bool> closed_ = false;
};

Server::Server(std::string address, const Router& router)
    : impl_(std::make_unique<Impl>(std::move(address), router)) {}

Server::~Server() = default;

Status Server::listenAndServe() { return impl_->listenAndServe(); }

void Server::close() { impl_->close(); }

}  // namespace zorvane::platform
