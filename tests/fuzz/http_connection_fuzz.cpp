// Whole raw requests (pipelined, chunked, Expect, malformed) sent over one connection to the
// real server running in this process on a loopback port. Its routes are the service's
// handlers with engines that find none of their outside programs, and an echo route that
// sends back the body it read under a small cap.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/http/serving/request_target.h"
#include "platform/http/serving/stock_reply.h"
#include "platform/os/files.h"
#include "unit/loopback.h"
#include "unit/served_handlers.h"

namespace {

namespace http = boost::beast::http;
using namespace zorvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kEchoCap = 1500;
constexpr std::size_t kHeaderLimit = 64 * 1024;  // as the server's
constexpr auto kExchangeLimit = std::chrono::seconds(10);

void handleEcho(platform::Request& r, platform::Response& w) {
    r.limitBody(kEchoCap);
    auto body = r.readWholeBody();
    if (!body) {
        w.writeStatus(r.bodyLimitExceeded() ? 413 : 400);
        return w.write(body.error().message());
    }
    w.writeBody(std::move(*body));
}

// A connection in non-blocking mode, so one poll loop can send and receive.
platform::Descriptor connectTo(unsigned short port) {
    platform::Descriptor fd = connectLoopback(port);
    if (fd.get() >= 0) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
    return fd;
}

// Sends `request`, then the end of the stream, and returns all the server answers until it
// closes; nullopt when it does not within the limit.
std::optional<std::string> exchange(unsigned short port, std::string_view request) {
    platform::Descriptor fd = connectTo(port);
    require(fd.get() >= 0, "the server accepts connections");
    std::string received;
    bool sending = true;
    auto deadline = Clock::now() + kExchangeLimit;
    while (Clock::now() < deadline) {
        if (sending && request.empty()) {
            ::shutdown(fd.get(), SHUT_WR);
            sending = false;
        }
        pollfd events{fd.get(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&events, 1, 100) <= 0) continue;
        if (sending && (events.revents & POLLOUT)) {
            ssize_t sent = ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
            if (sent > 0) request.remove_prefix(static_cast<std::size_t>(sent));
            else if (errno != EAGAIN) request = {};  // the server closed early; its reply is still read
        }
        if (events.revents & (POLLIN | POLLHUP | POLLERR)) {
            char chunk[16 * 1024];
            ssize_t got = ::recv(fd.get(), chunk, sizeof chunk, 0);
            if (got > 0) received.append(chunk, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EAGAIN) return received;
        }
    }
    return std::nullopt;
}

// Engines that find none of their outside programs, so no engine call starts one.
Config serviceConfig() {
    ::setenv("PATH", "/nonexistent", 1);
    Config c;
    c.WhisperBinary = "/nonexistent/whisper";
    c.WhisperModel = "/nonexistent/model.bin";
    c.WhisperLanguage = "zh";
    c.MaxAudioSize = 2048;
    return c;
}

void addEcho(platform::Router& router) {
    router.handle("/echo", handleEcho, platform::Runs::onOwnThread, [](const platform::Request&) {
        return platform::BodyRead{platform::BodyRead::Extent::whole, kEchoCap};
    });
}

// A request as the HTTP parser frames it out of the byte stream.
struct Framed {
    http::verb method;
    std::string target;
    unsigned version;
    bool keepAlive;
    bool expectsContinue;
    bool complete;  // false for a last one whose body was cut short
    std::string body;
};

// The server serves a later HTTP/1 minor version as 1.1; the parser here knows only 1.0 and 1.1.
void servedAsHttp11(std::string& bytes, std::size_t from) {
    std::size_t end = bytes.find('\n', from);
    if (end == std::string::npos) return;
    std::string_view line = std::string_view(bytes).substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t at = line.size() >= 9 ? line.size() - 9 : 0;
    if (line.substr(at, 8) == " HTTP/1." && line.back() >= '2' && line.back() <= '9')
        bytes[from + line.size() - 1] = '1';
}

// The requests in `sent`, in order, up to the first whose header does not frame.
std::vector<Framed> frameRequests(std::string_view sent) {
    std::string copy(sent);
    std::string_view bytes = copy;
    std::vector<Framed> requests;
    for (;;) {
        servedAsHttp11(copy, copy.size() - bytes.size());
        // A dynamic body sets no memory aside for the length a header announces.
        http::request_parser<http::dynamic_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);
        parser.eager(true);
        boost::system::error_code ec;
        while (!parser.is_done() && !bytes.empty()) {
            std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
            bytes.remove_prefix(used);
            if (ec || used == 0) break;
        }
        if (!parser.is_header_done()) return requests;
        const auto& message = parser.get();
        requests.push_back({message.method(), std::string(message.target()), message.version(), message.keep_alive(),
                            message.count(http::field::expect) > 0, parser.is_done(),
                            boost::beast::buffers_to_string(message.body().data())});
        if (!parser.is_done()) return requests;
    }
}

struct Reply {
    unsigned status;
    bool keepAlive;
    std::string body;
};

// Splits what the server sent into replies, interim ones left out; replies to HEAD have no
// body unless they close the connection without a length.
std::vector<Reply> splitReplies(std::string_view bytes, const std::vector<Framed>& requests) {
    std::vector<Reply> replies;
    std::vector<bool> continued(requests.size() + 1, false);
    while (!bytes.empty()) {
        std::size_t index = replies.size();
        http::response_parser<http::string_body> parser;
        parser.body_limit(boost::none);
        parser.eager(true);
        parser.skip(index < requests.size() && requests[index].method == http::verb::head);
        boost::system::error_code ec;
        while (!parser.is_done() && !bytes.empty()) {
            std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
            bytes.remove_prefix(used);
            if (ec || used == 0) break;
        }
        if (!parser.is_done() && bytes.empty() && parser.is_header_done()) parser.put_eof(ec);
        require(parser.is_done() && !ec, "the server sends only whole, well-formed replies");
        const auto& message = parser.get();
        // A refusal of a request that cannot be served (400, 431) ends the connection and runs
        // to its end, whatever the method.
        if (parser.skip() && !message.has_content_length() && !message.keep_alive()) bytes = {};
        if (message.result_int() == 100) {
            require(index < requests.size() && requests[index].expectsContinue && !continued[index],
                    "100 Continue comes once, and only to a request that expects it");
            continued[index] = true;
            continue;
        }
        replies.push_back({message.result_int(), message.keep_alive(), message.body()});
    }
    return replies;
}

bool isEcho(const Framed& request) {
    auto target = platform::parseRequestTarget(request.target);
    return target && target->path == "/echo";
}

// A body over the cap is never served: the handler refuses it, or the server refuses the
// head before any handler runs. Either way the connection goes with it.
bool refusesOverCap(const Reply& reply) {
    using platform::StockStatus;
    constexpr std::array headRefusals{StockStatus::badRequest, StockStatus::expectationFailed, StockStatus::notImplemented};
    bool refusedHead = std::ranges::any_of(
        headRefusals, [&](StockStatus refusal) { return reply.status == static_cast<unsigned>(refusal); });
    return (reply.status == 413 || refusedHead) && !reply.keepAlive;
}

void checkReplies(const std::vector<Framed>& requests, const std::vector<Reply>& replies) {
    // One more reply than framed requests: the refusal of one the parser could not frame.
    require(replies.size() <= requests.size() + 1, "no reply without a request");
    // A whole request left unanswered means the connection closed after the last reply.
    if (!replies.empty() && replies.size() < requests.size() && requests[replies.size()].complete)
        require(!replies.back().keepAlive, "a reply after which the connection closes says so");
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const Reply& reply = replies[i];
        require(reply.status >= 200 && reply.status <= 599, "every final reply has a final status");
        if (i + 1 < replies.size()) require(reply.keepAlive, "only the last reply may close the connection");
        if (i >= requests.size()) continue;
        const Framed& request = requests[i];
        if (request.version < 11 && !request.keepAlive) require(i + 1 == replies.size(), "HTTP/1.0 closes");
        if (!isEcho(request) || request.method == http::verb::head || !request.complete) continue;
        if (reply.status == 200) require(reply.body == request.body, "the handler reads the body that was sent");
        if (request.body.size() > kEchoCap) require(refusesOverCap(reply), "the body cap holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ServedHandlers service(serviceConfig(), {}, addEcho);
    std::string_view input = inputText(data, size);
    auto received = exchange(service.port(), input);
    require(received.has_value(), "the server answers and closes once the client has sent all");
    auto requests = frameRequests(input);
    checkReplies(requests, splitReplies(*received, requests));

    auto health = exchange(service.port(), "GET /api/v1/health HTTP/1.1\r\nHost: fuzz\r\nConnection: close\r\n\r\n");
    require(health && health->starts_with("HTTP/1.1 200 "), "the service keeps serving");
    return 0;
}
