#include "platform/http/serving/stream_queue.h"

namespace zorvane::platform {
namespace {

// Enough for several pieces of audio or text; a slow client holds its writer here.
constexpr std::size_t unsentLimit = 256 * 1024;

}  // namespace

std::shared_ptr<StreamQueue> StreamQueue::create(asio::any_io_executor loop) {
    return std::shared_ptr<StreamQueue>(new StreamQueue(std::move(loop)));
}

void StreamQueue::start(int status, HeaderList headers) {
    {
        std::lock_guard lock(mutex_);
        if (started_) return;
        started_ = true;
        head_ = Head{status, std::move(headers)};
    }
    wake();
}

bool StreamQueue::write(std::string_view piece) {
    {
        std::unique_lock lock(mutex_);
        roomMade_.wait(lock, [&] { return abandoned_ || queued_.size() < unsentLimit; });
        if (abandoned_) return false;
        queued_.append(piece);
    }
    wake();
    return true;
}

void StreamQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    wake();
}

StreamQueue::Taken StreamQueue::take() {
    Taken taken;
    {
        std::lock_guard lock(mutex_);
        taken.head = std::exchange(head_, std::nullopt);
        taken.bytes = std::exchange(queued_, {});
        taken.finished = finished_ && !taken.head && taken.bytes.empty();
    }
    roomMade_.notify_all();
    return taken;
}

awaitable<void> StreamQueue::changed() { co_await signal_.async_wait(noThrow); }

void StreamQueue::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    roomMade_.notify_all();
}

// A change made before the loop's last take is seen by that take; one made after it is posted
// behind the loop's wait, which the loop begins in the same step as the take.
void StreamQueue::wake() {
    asio::post(signal_.get_executor(), [self = shared_from_this()] { self->signal_.cancel(); });
}

}  // namespace zorvane::platform
