#include "platform/http/serving/handler_threads.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zorvane::platform {
namespace {

struct Worker {
    std::condition_variable wake;
    std::function<void()> job;
};

}  // namespace

struct HandlerThreads::State {
    const std::chrono::milliseconds idleLimit;
    std::mutex mutex;
    std::vector<Worker*> idle;  // the most recently idle last, so the oldest are the ones to end
};

// Runs jobs until none has come for the idle limit.
void HandlerThreads::serve(const std::shared_ptr<State>& state, std::function<void()> job) {
    Worker self;
    std::unique_lock lock(state->mutex);
    for (;;) {
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        state->idle.push_back(&self);
        if (!self.wake.wait_for(lock, state->idleLimit, [&] { return static_cast<bool>(self.job); })) {
            std::erase(state->idle, &self);
            return;
        }
        job = std::move(self.job);
        self.job = nullptr;
    }
}

HandlerThreads::HandlerThreads(std::chrono::milliseconds idleLimit)
    : state_(std::make_shared<State>(idleLimit)) {}

Status HandlerThreads::run(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->idle.empty()) {
            Worker* worker = state_->idle.back();
            state_->idle.pop_back();
            worker->job = std::move(job);
            worker->wake.notify_one();
            return {};
        }
    }
    try {
        std::thread(serve, state_, std::move(job)).detach();
        return {};
    } catch (const std::system_error& failure) {
        return fail(failure.code().message());
    }
}

}  // namespace zorvane::platform
