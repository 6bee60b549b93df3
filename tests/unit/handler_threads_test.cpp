#include "platform/http/serving/handler_threads.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "own_process.h"

using namespace zorvane::platform;

namespace {

using std::chrono::milliseconds;

std::thread::id idOfTheThreadThatRuns(HandlerThreads& threads) {
    std::promise<std::thread::id> ran;
    EXPECT_TRUE(threads.run([&] { ran.set_value(std::this_thread::get_id()); }).has_value());
    return ran.get_future().get();
}

TEST(HandlerThreads, AnIdleThreadIsReused) {
    HandlerThreads threads(std::chrono::seconds(3));
    std::thread::id first = idOfTheThreadThatRuns(threads);
    // The thread sets the value just before it goes idle; give it the moment it needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(idOfTheThreadThatRuns(threads), first);
}

TEST(HandlerThreads, BusyThreadsNeverMakeAJobWait) {
    constexpr int jobs = 64;
    HandlerThreads threads(std::chrono::seconds(3));
    std::latch allRunning(jobs);
    std::latch finished(jobs);
    for (int i = 0; i < jobs; ++i)
        ASSERT_TRUE(threads
                        .run([&] {
                            // Returns only once every job runs at the same time.
                            allRunning.arrive_and_wait();
                            finished.count_down();
                        })
                        .has_value());
    finished.wait();
}

TEST(HandlerThreads, AThreadEndsOnceIdleForTheLimitAndNotBefore) {
    HandlerThreads threads(milliseconds(300));
    std::promise<pid_t> ran;
    ASSERT_TRUE(threads.run([&] { ran.set_value(::gettid()); }).has_value());
    const auto task = std::filesystem::path("/proc/self/task") / std::to_string(ran.get_future().get());
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(std::filesystem::exists(task)) << "ended before the idle limit";
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(task); })) << "still there well after the limit";
}

}  // namespace
