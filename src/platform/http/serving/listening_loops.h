#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http/serving/beast.h"
#include "platform/http/serving/event_loops.h"
#include "platform/http/serving/listener.h"

namespace zorvane::platform {

// What a TCP server of any protocol runs on: the event loops, the listener's own loop and the
// close. Each accepted connection goes to `serve` on the loop next in turn.
class ListeningLoops {
public:
    ListeningLoops(std::string_view protocol, std::string address, Listener::Serve serve)
        : address_(std::move(address)), listener_(protocol, acceptorLoop_, address_, loops_, std::move(serve)) {}

    // Listens and serves until close(). Returns nothing after close(), the failure otherwise.
    // Its threads never take SIGINT or SIGTERM; those are left to the main task.
    Status listenAndServe();

    // Stops at once: no more accepting, every loop stopped, nothing waited for.
    void close();

private:
    std::string address_;
    // Before the acceptor's loop, so they outlive the accept waiting there with a socket of one of them.
    EventLoops loops_;
    asio::io_context acceptorLoop_{1};
    Listener listener_;
    std::atomic<bool> closed_ = false;
};

}  // namespace zorvane::platform
