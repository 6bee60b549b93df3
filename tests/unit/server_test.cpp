#include "platform/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace zorvane::platform;

namespace {

unsigned short freePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// Sends one request and returns all the server sends back until it closes; empty when no
// connection could be made within a few seconds.
std::string requestOnce(unsigned short port, const std::string& request) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int attempt = 0; attempt < 300; ++attempt) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{10, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        std::string reply;
        char chunk[4096];
        for (ssize_t got; (got = ::recv(s, chunk, sizeof chunk, 0)) > 0;) reply.append(chunk, got);
        ::close(s);
        return reply;
    }
    return {};
}

// A server on a free port, serving on a thread of its own until the fixture ends.
class ServerWithRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        router_.handle("/throws", [](Request&, Response&) { throw std::runtime_error("handler broke"); });
        router_.handle("/throws-on-loop", [](Request&, Response&) { throw 42; }, Runs::onEventLoop);
        router_.handle("/fine", [](Request&, Response& w) { w.write("fine"); });
        server_ = std::make_unique<Server>(":" + std::to_string(port_), router_);
        serving_ = std::thread([this] { served_ = server_->listenAndServe(); });
    }

    void TearDown() override {
        server_->close();
        serving_.join();
        EXPECT_TRUE(served_.has_value());
    }

    // A kept-alive request, unless `extra` says otherwise.
    std::string get(const std::string& path, const std::string& extra = "") {
        return requestOnce(port_, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
    }

    unsigned short port_ = freePort();
    Router router_;
    std::unique_ptr<Server> server_;
    std::thread serving_;
    Status served_;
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

}  // namespace
