#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "own_process.h"
#include "platform/os/files.h"

inline sockaddr_in loopbackAddress(unsigned short port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that nothing listens on right now; 0 when none could be had.
inline unsigned short freeLoopbackPort() {
    zorvane::platform::Descriptor probe(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopbackAddress(0);
    socklen_t length = sizeof address;
    if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// A blocking connection to 127.0.0.1:port; it holds -1 when the connection was refused.
inline zorvane::platform::Descriptor connectLoopback(unsigned short port) {
    zorvane::platform::Descriptor fd(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopbackAddress(port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    if (errno != EINTR) return {};
    // A signal (the fuzzer's timer) cut the wait short; the connection goes on being made.
    pollfd made{fd.get(), POLLOUT, 0};
    while (::poll(&made, 1, -1) < 0)
        if (errno != EINTR) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
    return fd;
}

// Whether something accepts on the port within 10 seconds.
inline bool waitUntilAccepting(unsigned short port) {
    return waitUntil([port] { return connectLoopback(port).get() >= 0; });
}

// Sends `request` on a new connection and returns all that comes back until the server closes
// or is silent for 10 seconds; empty when the connection was refused.
inline std::string exchangeOnce(unsigned short port, std::string_view request) {
    zorvane::platform::Descriptor fd = connectLoopback(port);
    if (fd.get() < 0) return {};
    timeval timeout{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char chunk[4096];
    for (ssize_t got; (got = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(got));
    return reply;
}
