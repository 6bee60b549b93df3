#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/error.h"

namespace zorvane::platform {

// Threads for handlers that may block. A job goes to an idle thread when there is one and to a
// new thread otherwise: no cap and no queue, so a request never waits for another. A thread
// that has been idle for `idleLimit` ends, so a burst leaves no crowd of threads behind.
class HandlerThreads {
public:
    explicit HandlerThreads(std::chrono::milliseconds idleLimit);

    // Starts `job`, which must not throw, on a thread of the pool. The failure when there is no
    // idle thread and no new one can be created (the host's thread or process limit); `job` is
    // then dropped unrun.
    Status run(std::function<void()> job);

private:
    struct State;
    static void serve(const std::shared_ptr<State>& state, std::function<void()> job);

    std::shared_ptr<State> state_;  // shared with the threads, which may outlive the pool
};

}  // namespace zorvane::platform
