#pragma once

#include <chrono>

#include "platform/http/server.h"
#include "platform/http/serving/beast.h"
#include "platform/http/serving/tcp_counters.h"

namespace zorvane::platform {

// Closes a connection that stops making progress. The session says what it waits for; the
// watch looks at the kernel's byte counters a few times per limit, so a client that sends or
// takes a byte now and then is never cut, however long its request or reply.
class ProgressWatch {
public:
    ProgressWatch(tcp::socket& socket, const ConnectionTimeLimits& limits);

    // Whether any limit is set; without one there is nothing to watch.
    bool watches() const;

    // Waiting for the next request's first byte; its first byte moves the watch on to reading.
    void awaitingRequest() { enter(Phase::awaitingRequest); }
    // A request's head or body is coming in. A new connection starts here.
    void readingRequest() { enter(Phase::readingRequest); }
    // The handler has the request: only the reply's bytes are watched.
    void handling() { enter(Phase::handling); }

    // Runs until the session ends, which cancels it. A connection past its limit is shut both
    // ways, which ends what the session waits for on it, and the watch then only waits.
    awaitable<void> watch();

private:
    enum class Phase { awaitingRequest, readingRequest, handling };
    using Clock = std::chrono::steady_clock;

    void enter(Phase phase);
    // Takes in what the counters have done since the last look; true when a limit is passed.
    bool overdue(const TcpCounters& now, Clock::time_point at);
    void cut(bool untakenLeft);

    tcp::socket& socket_;
    ConnectionTimeLimits limits_;
    Phase phase_ = Phase::readingRequest;
    TcpCounters seen_;
    Clock::time_point lastReceived_;  // or the phase's start, if later
    Clock::time_point lastTaken_;     // or when nothing was waiting to be taken
};

}  // namespace zorvane::platform
