#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/metrics/metrics.h"

namespace zorvane {

// Asked now and then while a caller waits: true once it no longer wants its turn.
using CallerGone = std::function<bool()>;

// At most `limit` runs at once, 0 meaning no limit; the others wait for their turn in
// arrival order. Waiting has no time limit; a caller that goes away gives up its place.
class RunLimit {
public:
    explicit RunLimit(unsigned limit) : limit_(limit) {}
    RunLimit(const RunLimit&) = delete;
    RunLimit& operator=(const RunLimit&) = delete;

    unsigned limit() const { return limit_; }

    // A place among the runs; it is given back when the turn is destroyed.
    class Turn {
    public:
        Turn(Turn&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), running_(std::move(other.running_)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class RunLimit;
        explicit Turn(RunLimit* owner) : owner_(owner) {}
        RunLimit* owner_;
        platform::metrics::Held running_{platform::metrics::Level::whisperRunning};
    };

    // Waits for a place. Nothing is returned when `callerGone` says yes, while waiting or
    // once the place is had, so a run is never started for a caller that has left. Without
    // a limit the place is had at once and `callerGone` is never asked.
    std::optional<Turn> waitTurn(const CallerGone& callerGone);

    // Counts a caller turned away because the waiting line is full.
    static void countRefusedForFullQueue() { platform::metrics::countWhisperQueueFull(); }

private:
    static constexpr std::chrono::milliseconds askInterval{100};

    void giveBack();

    const unsigned limit_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned running_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<std::uint64_t> waiting_;
};

}  // namespace zorvane
