#include "service/run_limit.h"

#include <algorithm>

namespace zorvane {

RunLimit::Place::~Place() {
    if (owner_) owner_->leave(ticket_);
}

RunLimit::Turn::~Turn() {
    if (owner_) owner_->giveBack();
}

std::optional<RunLimit::Place> RunLimit::join() {
    if (limit_ == 0) return Place(nullptr, 0);
    std::lock_guard lock(mutex_);
    if (std::uint64_t{running_} + line_.size() >= std::uint64_t{limit_} + maxWaiting_) {
        if (metrics_) metrics_->countFull();
        return std::nullopt;
    }
    const std::uint64_t ticket = nextTicket_++;
    line_.push_back({ticket, false});
    return Place(this, ticket);
}

std::optional<RunLimit::Turn> RunLimit::waitTurn(Place place, const CallerGone& callerGone) {
    if (place.owner_ == nullptr) return Turn(nullptr, metrics_);
    const std::uint64_t ticket = place.ticket_;
    auto gone = [&] { return callerGone && callerGone(); };

    std::unique_lock lock(mutex_);
    // From here the place is this call's to give up.
    place.owner_ = nullptr;
    std::ranges::find(line_, ticket, &InLine::ticket)->ready = true;
    bool waited = false;
    std::optional<platform::metrics::Held> waiting;
    if (metrics_) waiting.emplace(metrics_->waiting);
    auto nextAsk = std::chrono::steady_clock::now() + askInterval;
    for (;;) {
        if (isNext(ticket) && running_ < limit_) {
            // The next in line is told: a second place may be free for it.
            removeFromLine(ticket);
            ++running_;
            lock.unlock();
            Turn turn(this, metrics_);
            if (waited && gone()) return std::nullopt;
            return turn;
        }
        waited = true;
        if (std::chrono::steady_clock::now() >= nextAsk) {
            // The caller's check may take a system call; the others need not wait for it.
            lock.unlock();
            bool left = gone();
            lock.lock();
            if (left) {
                removeFromLine(ticket);
                return std::nullopt;
            }
            nextAsk = std::chrono::steady_clock::now() + askInterval;
            continue;
        }
        changed_.wait_until(lock, nextAsk);
    }
}

bool RunLimit::isNext(std::uint64_t ticket) const {
    auto next = std::ranges::find(line_, true, &InLine::ready);
    return next != line_.end() && next->ticket == ticket;
}

void RunLimit::leave(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    removeFromLine(ticket);
}

void RunLimit::removeFromLine(std::uint64_t ticket) {
    line_.erase(std::ranges::find(line_, ticket, &InLine::ticket));
    changed_.notify_all();
}

void RunLimit::setLimit(unsigned limit) {
    std::lock_guard lock(mutex_);
    limit_ = limit;
    changed_.notify_all();
}

void RunLimit::giveBack() {
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
}

}  // namespace zorvane
