#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/wyoming/conversation.h"

namespace zorvane::platform::wyoming {

// What one event may carry; an event over a cap is refused unread, whatever it announced.
struct Limits {
    std::size_t headerLine = 64 * 1024;  // bytes before the line feed
    std::size_t dataBlock = 1024 * 1024;
    std::size_t payload = 10 * 1024 * 1024;
    // How long a thread that ran a connection's jobs waits for the next one before it ends.
    std::chrono::milliseconds jobThreadIdleLimit = std::chrono::seconds(3);
    // How long a client may take none of what is sent to it before it is cut; zero is no limit.
    std::chrono::seconds write{0};
    // What may wait unsent for a client; a job that sends more waits while the client is slow.
    std::size_t unsent = 256 * 1024;
};

// Wyoming over plain TCP. Connections are spread over one event loop per core, each run by its
// own thread; no connection holds a thread while it waits, and their jobs run on threads of
// their own. A client may wait as long as its answer takes; only one that takes nothing of
// what is sent to it for the write limit is cut.
class Server {
public:
    // `address` is ":" followed by a port number or service name: every local interface.
    Server(std::string address, ConversationMaker makeConversation, Limits limits = {});
    ~Server();

    // Listens and serves until close(). Returns nothing after close(), the failure otherwise.
    // Its threads never take SIGINT or SIGTERM; those are left to the main task.
    Status listenAndServe();

    // Stops at once: no more accepting, every connection dropped (its peer gone), nothing
    // waited for.
    void close();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane::platform::wyoming
