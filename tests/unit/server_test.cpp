#include "platform/http/server.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "served_router.h"

using namespace zorvane::platform;

namespace {

// A server of three routes, serving until the fixture ends.
class ServerWithRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        router_.handle("/throws", [](Request&, Response&) { throw std::runtime_error("handler broke"); });
        router_.handle("/throws-on-loop", [](Request&, Response&) { throw 42; }, Runs::onEventLoop);
        router_.handle("/fine", [](Request&, Response& w) { w.write("fine"); });
        served_ = std::make_unique<ServedRouter>(router_);
    }

    void TearDown() override { EXPECT_TRUE(served_->stop().has_value()); }

    // A kept-alive request, unless `extra` says otherwise.
    std::string get(const std::string& path, const std::string& extra = "") {
        return exchangeOnce(served_->port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
    }

    Router router_;
    std::unique_ptr<ServedRouter> served_;
};

TEST_F(ServerWithRoutes, AHandlerThatThrowsGetsA500JsonErrorAndTheConnectionCloses) {
    for (const char* path : {"/throws", "/throws-on-loop"}) {
        std::string reply = get(path);
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << path << ": " << reply;
        EXPECT_NE(reply.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << reply;
        EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
        EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"internal server error\"}\n")) << reply;
    }
    EXPECT_TRUE(get("/fine", "Connection: close\r\n").ends_with("\r\n\r\nfine"));
}

// Sends `request` `piece` bytes at a time with `pause` after each, then reads until the server
// closes; nothing when it stays open and silent for 10 seconds.
std::optional<std::string> sendPacedUntilClosed(unsigned short port, std::string_view request, std::size_t piece,
                                                std::chrono::milliseconds pause) {
    zorvane::platform::Descriptor fd = connectLoopback(port);
    for (std::size_t at = 0; at < request.size(); at += piece) {
        std::string_view sent = request.substr(at, piece);
        ::send(fd.get(), sent.data(), sent.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(pause);
    }
    timeval timeout{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    char chunk[4096];
    ssize_t got;
    while ((got = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0) reply.append(chunk, static_cast<std::size_t>(got));
    if (got < 0 && errno != ECONNRESET) return std::nullopt;
    return reply;
}

// What counts is that bytes keep coming, not how long the head takes to come.
TEST(ServerTimeLimits, AHeadThatStopsIsClosedUnansweredAndOneThatKeepsComingIsServed) {
    using namespace std::chrono_literals;
    Router router;
    router.handle("/fine", [](Request&, Response& w) { w.write("fine"); });
    ServedRouter served(router, {.timeLimits = {.read = 1s, .write = 1s, .idle = 1s}});
    const std::string head = "GET /fine HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

    auto stalled = sendPacedUntilClosed(served.port(), head.substr(0, head.size() - 2), head.size(), 0ms);
    EXPECT_EQ(stalled, std::optional<std::string>(""));
    // A byte every 50 ms: the head takes about three times the limit.
    auto paced = sendPacedUntilClosed(served.port(), head, 1, 50ms);
    ASSERT_TRUE(paced.has_value());
    EXPECT_TRUE(paced->starts_with("HTTP/1.1 200 OK\r\n") && paced->ends_with("\r\n\r\nfine")) << *paced;
}

}  // namespace
