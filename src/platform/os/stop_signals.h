#pragma once

namespace zorvane::platform {

// Keeps SIGINT and SIGTERM from the calling thread and from the threads it starts later.
void blockStopSignals();

// A one-slot queue for SIGINT and SIGTERM. From construction on, both signals only
// queue; a signal arriving while one is pending is dropped.
class StopSignals {
public:
    StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Blocks until one of the signals is taken from the queue.
    void wait();
};

}  // namespace zorvane::platform
