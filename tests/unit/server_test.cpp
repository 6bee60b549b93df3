#include "platform/http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace zorvane::platform;

unsigned short freeLoopbackPort() {
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool accepts(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The service itself never destroys its server; a program that embeds one does. The pending
// accept holds a socket of one of the event loops, which must still exist when it goes.
TEST(ServerTest, ClosedWhileAcceptingCanBeDestroyed) {
    Router router;
    unsigned short port = freeLoopbackPort();
    auto server = std::make_unique<Server>(":" + std::to_string(port), router);
    Status served;
    std::thread serving([&] { served = server->listenAndServe(); });
    auto start = std::chrono::steady_clock::now();
    while (!accepts(port) && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->close();
    serving.join();
    EXPECT_TRUE(served.has_value());
    server.reset();
}

}  // namespace
