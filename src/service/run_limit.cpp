#include "service/run_limit.h"

#include <algorithm>

namespace zorvane {

RunLimit::Turn::~Turn() {
    if (owner_) owner_->giveBack();
}

std::optional<RunLimit::Turn> RunLimit::waitTurn(const CallerGone& callerGone) {
    if (limit_ == 0) return Turn(nullptr);
    auto gone = [&] { return callerGone && callerGone(); };

    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    platform::metrics::Held waiting(platform::metrics::Level::whisperWaiting);
    auto nextAsk = std::chrono::steady_clock::now() + askInterval;
    for (;;) {
        if (waiting_.front() == ticket && running_ < limit_) {
            waiting_.pop_front();
            ++running_;
            // A second place may be free for the next in line.
            changed_.notify_all();
            lock.unlock();
            Turn turn(this);
            if (gone()) return std::nullopt;
            return turn;
        }
        if (std::chrono::steady_clock::now() >= nextAsk) {
            // The caller's check may take a system call; the others need not wait for it.
            lock.unlock();
            bool left = gone();
            lock.lock();
            if (left) {
                waiting_.erase(std::ranges::find(waiting_, ticket));
                changed_.notify_all();
                return std::nullopt;
            }
            nextAsk = std::chrono::steady_clock::now() + askInterval;
            continue;
        }
        changed_.wait_until(lock, nextAsk);
    }
}

void RunLimit::giveBack() {
    std::lock_guard lock(mutex_);
    --running_;
    changed_.notify_all();
}

}  // namespace zorvane
