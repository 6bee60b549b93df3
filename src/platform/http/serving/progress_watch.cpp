#include "platform/http/serving/progress_watch.h"

#include <algorithm>

namespace zorvane::platform {
namespace {

// Looks this many times per limit: a connection goes at most a quarter of its limit late.
constexpr int looksPerLimit = 4;

bool passed(std::chrono::seconds limit, std::chrono::steady_clock::duration quiet) {
    return limit.count() > 0 && quiet >= limit;
}

}  // namespace

ProgressWatch::ProgressWatch(tcp::socket& socket, const ConnectionTimeLimits& limits)
    : socket_(socket), limits_(limits), lastReceived_(Clock::now()), lastTaken_(lastReceived_) {}

bool ProgressWatch::watches() const {
    return limits_.read.count() > 0 || limits_.write.count() > 0 || limits_.idle.count() > 0;
}

void ProgressWatch::enter(Phase phase) {
    phase_ = phase;
    lastReceived_ = Clock::now();
}

awaitable<void> ProgressWatch::watch() {
    std::chrono::seconds shortest = std::chrono::seconds::max();
    for (auto limit : {limits_.read, limits_.write, limits_.idle})
        if (limit.count() > 0) shortest = std::min(shortest, limit);
    if (auto counters = tcpCounters(socket_.native_handle())) seen_ = *counters;
    asio::steady_timer look(socket_.get_executor());
    for (;;) {
        look.expires_after(std::chrono::duration_cast<Clock::duration>(shortest) / looksPerLimit);
        if (auto [cancelled] = co_await look.async_wait(noThrow); cancelled) co_return;
        auto counters = tcpCounters(socket_.native_handle());
        if (counters && overdue(*counters, Clock::now())) break;
    }
    cut(seen_.unacknowledged > 0);
    look.expires_at(Clock::time_point::max());
    co_await look.async_wait(noThrow);
}

bool ProgressWatch::overdue(const TcpCounters& now, Clock::time_point at) {
    if (now.received != seen_.received) {
        lastReceived_ = at;
        if (phase_ == Phase::awaitingRequest) phase_ = Phase::readingRequest;
    }
    if (now.acknowledged != seen_.acknowledged || now.unacknowledged == 0) lastTaken_ = at;
    seen_ = now;
    if (passed(limits_.write, at - lastTaken_)) return true;
    switch (phase_) {
        case Phase::awaitingRequest: return passed(limits_.idle, at - lastReceived_);
        case Phase::readingRequest: return passed(limits_.read, at - lastReceived_);
        case Phase::handling: return false;
    }
    return false;
}

void ProgressWatch::cut(bool untakenLeft) {
    boost::system::error_code ignored;
    // What the client left untaken is dropped with a reset at the close, not kept by the kernel.
    if (untakenLeft) socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.cancel(ignored);
}

}  // namespace zorvane::platform
