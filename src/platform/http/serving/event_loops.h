#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/http/serving/beast.h"

namespace zorvane::platform {

// The event loops connections live on: one per core, each run by a thread of its own, so a
// connection's steps never wait on another thread.
class EventLoops {
public:
    // Makes the loops and sets up their descriptors now, while there are some to be had; a
    // failure to is kept for setupFailure().
    EventLoops();
    EventLoops(const EventLoops&) = delete;
    EventLoops& operator=(const EventLoops&) = delete;

    // Why the loops could not be made, if they could not.
    const std::optional<std::string>& setupFailure() const { return setupFailure_; }

    // The loop for the next connection: each in turn.
    asio::io_context& next() { return *loops_[next_++ % loops_.size()]; }

    // Runs each loop on a thread of its own until stop(). The failure when a thread cannot be
    // had (the host's thread limit): the loops are stopped then, and the threads that started
    // have ended.
    Status start();
    // Waits for the threads, which end once the loops are stopped.
    void join();
    // Stops every loop; from any thread.
    void stop();

private:
    std::vector<std::unique_ptr<asio::io_context>> loops_;
    std::optional<std::string> setupFailure_;
    std::size_t next_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace zorvane::platform
