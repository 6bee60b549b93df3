#include "platform/http/serving/event_loops.h"

#include <algorithm>
#include <system_error>

namespace zorvane::platform {

EventLoops::EventLoops() {
    try {
        std::vector<std::unique_ptr<asio::io_context>> loops(std::max(1u, std::thread::hardware_concurrency()));
        for (auto& loop : loops) {
            loop = std::make_unique<asio::io_context>(1);
            asio::steady_timer warmUp(*loop);  // a loop's first timer sets up its descriptors
        }
        loops_ = std::move(loops);
    } catch (const boost::system::system_error& failure) {
        setupFailure_ = failure.code().message();
    }
}

Status EventLoops::start() {
    try {
        for (auto& loop : loops_)
            threads_.emplace_back([&loop] {
                auto idleIsNoReasonToReturn = asio::make_work_guard(*loop);
                loop->run();
            });
    } catch (const std::system_error& failure) {
        stop();
        join();
        return fail(failure.code().message());
    }
    return {};
}

void EventLoops::join() {
    for (auto& thread : threads_) thread.join();
    threads_.clear();
}

void EventLoops::stop() {
    for (auto& loop : loops_) loop->stop();
}

}  // namespace zorvane::platform
