#pragma once

#include <stdexcept>
#include <string>
#include <thread>

#include "loopback.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

// The real server for `router` in this process on a free loopback port, serving on a thread of
// its own from construction, once it accepts, until the object goes.
class ServedRouter {
public:
    explicit ServedRouter(const zorvane::platform::Router& router, zorvane::platform::ServerOptions options = {})
        : server_(":" + std::to_string(port_), router, options),
          serving_([this] { served_ = server_.listenAndServe(); }) {
        if (!waitUntilAccepting(port_)) {
            const zorvane::platform::Status& served = stop();
            throw std::runtime_error("the server did not start listening: " +
                                     (served ? std::string("it accepted nothing") : served.error().message()));
        }
    }
    ServedRouter(const ServedRouter&) = delete;
    ServedRouter& operator=(const ServedRouter&) = delete;
    ~ServedRouter() { stop(); }

    unsigned short port() const { return port_; }

    // Closes the server and waits for it; what its serving ended with.
    const zorvane::platform::Status& stop() {
        server_.close();
        if (serving_.joinable()) serving_.join();
        return served_;
    }

private:
    unsigned short port_ = freeLoopbackPort();
    zorvane::platform::Server server_;
    zorvane::platform::Status served_;
    std::thread serving_;
};
