#pragma once

#include <atomic>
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

// The levels and the count a limit keeps in the metrics.
struct RunMetrics {
    platform::metrics::Level running;
    platform::metrics::Level waiting;
    void (*countFull)();  // a caller turned away
};

inline constexpr RunMetrics whisperRunMetrics{.running = platform::metrics::Level::whisperRunning,
                                              .waiting = platform::metrics::Level::whisperWaiting,
                                              .countFull = platform::metrics::countWhisperQueueFull};
inline constexpr RunMetrics synthesisRunMetrics{.running = platform::metrics::Level::synthesisRunning,
                                                .waiting = platform::metrics::Level::synthesisWaiting,
                                                .countFull = platform::metrics::countSynthesisQueueFull};

// At most `limit` runs at once, 0 meaning no limit, and at most `maxWaiting` callers in line
// beyond the free places. A caller joins the line when it arrives, before it prepares its run,
// and counts as waiting until its run starts; turns go out in arrival order among the callers
// ready for them. Waiting has no time limit; a caller that goes away gives up its place.
class RunLimit {
public:
    explicit RunLimit(unsigned limit, unsigned maxWaiting = 0, std::optional<RunMetrics> metrics = {})
        : limit_(limit), maxWaiting_(maxWaiting), metrics_(metrics) {}
    RunLimit(const RunLimit&) = delete;
    RunLimit& operator=(const RunLimit&) = delete;

    unsigned limit() const { return limit_; }
    // From now on at most `limit` runs at once (not 0 when the limit was set, nor set when it
    // was 0): runs above a lowered limit go on, and the next start when they are under it.
    void setLimit(unsigned limit);

    // A place in line; the line is left when it is destroyed unused.
    class Place {
    public:
        Place(Place&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), ticket_(other.ticket_) {}
        Place& operator=(Place&&) = delete;
        ~Place();

    private:
        friend class RunLimit;
        Place(RunLimit* owner, std::uint64_t ticket) : owner_(owner), ticket_(ticket) {}
        RunLimit* owner_;
        std::uint64_t ticket_;
    };

    // A place among the runs; it is given back when the turn is destroyed.
    class Turn {
    public:
        Turn(Turn&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)), running_(std::move(other.running_)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn();

    private:
        friend class RunLimit;
        Turn(RunLimit* owner, const std::optional<RunMetrics>& metrics) : owner_(owner) {
            if (metrics) running_.emplace(metrics->running);
        }
        RunLimit* owner_;
        std::optional<platform::metrics::Held> running_;
    };

    // A place in line, or nothing when the caller would have to wait and `maxWaiting` callers
    // wait already. Without a limit there is always one.
    std::optional<Place> join();

    // Waits with `place`, which join of this limit gave, for a run. A caller that had to wait is asked `callerGone` while it
    // waits and once the place is had, and gets nothing when it says yes, so a run is never
    // started for a waiter that has left. A caller whose place is free at once is never asked.
    std::optional<Turn> waitTurn(Place place, const CallerGone& callerGone);

private:
    static constexpr std::chrono::milliseconds askInterval{100};

    struct InLine {
        std::uint64_t ticket;
        bool ready;  // waiting in waitTurn, not still preparing
    };

    // The caller whose turn comes next: the first in line that is ready.
    bool isNext(std::uint64_t ticket) const;
    void leave(std::uint64_t ticket);
    // With the lock held; the others are told.
    void removeFromLine(std::uint64_t ticket);
    void giveBack();

    std::atomic<unsigned> limit_;
    const unsigned maxWaiting_;
    const std::optional<RunMetrics> metrics_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned running_ = 0;
    std::uint64_t nextTicket_ = 0;
    std::deque<InLine> line_;
};

}  // namespace zorvane
