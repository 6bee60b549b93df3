#include "service/run_limit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using zorvane::RunLimit;
using namespace std::chrono_literals;

constexpr auto stays = []() { return false; };

TEST(RunLimit, WithoutALimitEveryoneRunsAtOnceAndIsNeverAsked) {
    RunLimit none(0);
    std::atomic<int> asked = 0;
    std::vector<RunLimit::Turn> turns;
    for (int i = 0; i < 100; ++i) {
        auto turn = none.waitTurn([&] { return ++asked, true; });
        ASSERT_TRUE(turn.has_value());
        turns.push_back(std::move(*turn));
    }
    EXPECT_EQ(asked, 0);
}

TEST(RunLimit, AWaiterRunsOnlyWhenAPlaceIsGivenBack) {
    RunLimit two(2);
    auto first = two.waitTurn(stays);
    std::optional<RunLimit::Turn> second = two.waitTurn(stays);
    ASSERT_TRUE(first && second);

    auto third = std::async(std::launch::async, [&] { return two.waitTurn(stays).has_value(); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout) << "a third run got a place beside two";
    second.reset();
    EXPECT_TRUE(third.get());
}

// Each waiter joins once the one before it is seen waiting (it is asked whether it left), so the
// arrival order is known; the places must then go out in that order.
TEST(RunLimit, PlacesGoOutInArrivalOrder) {
    constexpr int waiters = 5;
    RunLimit one(1);
    std::optional<RunLimit::Turn> holder = one.waitTurn(stays);

    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::jthread> threads;
    for (int i = 0; i < waiters; ++i) {
        std::promise<void> queued;
        auto seenWaiting = queued.get_future();
        threads.emplace_back([&, i, queued = std::move(queued)]() mutable {
            bool told = false;
            auto turn = one.waitTurn([&] {
                if (!std::exchange(told, true)) queued.set_value();
                return false;
            });
            std::lock_guard lock(orderLock);
            order.push_back(i);
        });
        seenWaiting.wait();
    }
    holder.reset();
    threads.clear();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RunLimit, ACallerThatLeavesGivesUpItsPlace) {
    RunLimit one(1);
    std::optional<RunLimit::Turn> holder = one.waitTurn(stays);

    std::atomic<bool> left = false;
    auto leaver = std::async(std::launch::async, [&] { return one.waitTurn([&] { return left.load(); }).has_value(); });
    auto next = std::async(std::launch::async, [&] { return one.waitTurn(stays).has_value(); });
    left = true;
    EXPECT_FALSE(leaver.get()) << "left while waiting, yet got a place";
    EXPECT_EQ(next.wait_for(300ms), std::future_status::timeout) << "the holder's place was handed on";
    holder.reset();
    EXPECT_TRUE(next.get());
}

// Leaving just before the turn comes still means no run: the place goes back at once.
TEST(RunLimit, ACallerGoneWhenItsTurnComesDoesNotKeepThePlace) {
    RunLimit one(1);
    EXPECT_FALSE(one.waitTurn([] { return true; }).has_value());
    EXPECT_TRUE(one.waitTurn(stays).has_value());
}

}  // namespace
