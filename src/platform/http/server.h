#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/http/router.h"

namespace zorvane::platform {

// How long a connection may make no progress before it is closed; zero is no limit.
struct ConnectionTimeLimits {
    std::chrono::seconds read{0};   // a request's head or body, from the connection's start: no byte comes
    std::chrono::seconds write{0};  // a reply: no byte is taken by the client
    std::chrono::seconds idle{0};   // between requests: the next one's first byte does not come
};

struct ServerOptions {
    // How long a thread that ran a handler waits for the next one before it ends.
    std::chrono::milliseconds handlerIdleLimit = std::chrono::seconds(3);
    ConnectionTimeLimits timeLimits{};
};

// HTTP/1.1 over plain TCP. Connections are spread over one event loop per core, each run by
// its own thread; no connection holds a thread while it waits.
class Server {
public:
    // `address` is ":" followed by a port number or service name: every local interface.
    Server(std::string address, const Router& router, ServerOptions options = {});
    ~Server();

    // Listens and serves until close(). Returns nothing after close(), the failure otherwise.
    // Its threads never take SIGINT or SIGTERM; those are left to the main task.
    Status listenAndServe();

    // Stops at once: no more accepting, every connection dropped, nothing waited for.
    void close();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::platform
