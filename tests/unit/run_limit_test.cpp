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

// A caller with nothing to prepare: joins the line and waits at once.
std::optional<RunLimit::Turn> takeTurn(RunLimit& limit, const zorvane::CallerGone& callerGone) {
    auto place = limit.join();
    if (!place) ADD_FAILURE() << "the line was full";
    if (!place) return std::nullopt;
    return limit.waitTurn(std::move(*place), callerGone);
}

TEST(RunLimit, WithoutALimitEveryoneRunsAtOnceAndIsNeverAsked) {
    RunLimit none(0);
    std::atomic<int> asked = 0;
    std::vector<RunLimit::Turn> turns;
    for (int i = 0; i < 100; ++i) {
        auto turn = takeTurn(none, [&] { return ++asked, true; });
        ASSERT_TRUE(turn.has_value());
        turns.push_back(std::move(*turn));
    }
    EXPECT_EQ(asked, 0);
}

TEST(RunLimit, AWaiterRunsOnlyWhenAPlaceIsGivenBack) {
    RunLimit two(2, 1);
    auto first = takeTurn(two, stays);
    std::optional<RunLimit::Turn> second = takeTurn(two, stays);
    ASSERT_TRUE(first && second);

    auto third = std::async(std::launch::async, [&] { return takeTurn(two, stays).has_value(); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout) << "a third run got a place beside two";
    second.reset();
    EXPECT_TRUE(third.get());
}

TEST(RunLimit, ARaisedLimitLetsAWaiterStartAndALoweredOneHoldsTheNext) {
    RunLimit one(1, 2);
    std::optional<RunLimit::Turn> first = takeTurn(one, stays);
    auto second = std::async(std::launch::async, [&] { return takeTurn(one, stays); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    one.setLimit(2);
    std::optional<RunLimit::Turn> secondTurn = second.get();
    ASSERT_TRUE(secondTurn) << "the raised limit did not let the waiter start";

    one.setLimit(1);
    first.reset();
    auto third = std::async(std::launch::async, [&] { return takeTurn(one, stays).has_value(); });
    EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout) << "a run started over the lowered limit";
    secondTurn.reset();
    EXPECT_TRUE(third.get());
}

// Each waiter joins once the one before it is seen waiting (it is asked whether it left), so the
// arrival order is known; the places must then go out in that order.
TEST(RunLimit, PlacesGoOutInArrivalOrder) {
    constexpr int waiters = 5;
    RunLimit one(1, waiters);
    std::optional<RunLimit::Turn> holder = takeTurn(one, stays);

    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::jthread> threads;
    for (int i = 0; i < waiters; ++i) {
        std::promise<void> queued;
        auto seenWaiting = queued.get_future();
        threads.emplace_back([&, i, queued = std::move(queued)]() mutable {
            bool told = false;
            auto turn = takeTurn(one, [&] {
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
    RunLimit one(1, 2);
    std::optional<RunLimit::Turn> holder = takeTurn(one, stays);

    std::atomic<bool> left = false;
    auto leaver = std::async(std::launch::async, [&] { return takeTurn(one, [&] { return left.load(); }).has_value(); });
    auto next = std::async(std::launch::async, [&] { return takeTurn(one, stays).has_value(); });
    left = true;
    EXPECT_FALSE(leaver.get()) << "left while waiting, yet got a place";
    EXPECT_EQ(next.wait_for(300ms), std::future_status::timeout) << "the holder's place was handed on";
    holder.reset();
    EXPECT_TRUE(next.get());
}

// Leaving just before the turn comes still means no run for a caller that waited; one whose
// place was free at once is never asked.
TEST(RunLimit, OnlyACallerThatWaitedIsAskedWhetherItLeft) {
    RunLimit one(1, 1);
    std::atomic<int> asked = 0;
    std::optional<RunLimit::Turn> holder = takeTurn(one, [&] { return ++asked, true; });
    EXPECT_TRUE(holder.has_value());
    EXPECT_EQ(asked, 0);

    std::atomic<bool> left = false;
    auto waiter = std::async(std::launch::async, [&] { return takeTurn(one, [&] { return left.load(); }).has_value(); });
    std::this_thread::sleep_for(150ms);
    left = true;
    holder.reset();
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(takeTurn(one, stays).has_value());
}

// Places in line count from arrival until the run starts, beyond the free places; a full line
// refuses at once, and a place given up unused makes room again.
TEST(RunLimit, TheLineHoldsAtMostItsBoundBeyondTheFreePlaces) {
    struct Case {
        unsigned limit, maxWaiting;
    };
    for (const Case c : {Case{1, 2}, Case{2, 0}, Case{3, 1}}) {
        SCOPED_TRACE(testing::Message() << c.limit << " runs, " << c.maxWaiting << " waiting");
        RunLimit limit(c.limit, c.maxWaiting);
        std::vector<RunLimit::Place> places;
        for (unsigned i = 0; i < c.limit + c.maxWaiting; ++i) {
            auto place = limit.join();
            ASSERT_TRUE(place.has_value()) << "place " << i;
            places.push_back(std::move(*place));
        }
        EXPECT_FALSE(limit.join().has_value());
        places.pop_back();
        auto again = limit.join();
        EXPECT_TRUE(again.has_value());
        EXPECT_FALSE(limit.join().has_value());
    }
    RunLimit none(0, 0);
    std::vector<RunLimit::Place> unlimited;
    for (int i = 0; i < 100; ++i) unlimited.push_back(*none.join());
}

// Arrival order holds among the callers ready for their turn: one that arrived first but still
// prepares does not keep a free place from a later one.
TEST(RunLimit, ACallerStillPreparingHoldsNoOneUp) {
    RunLimit one(1, 2);
    auto preparing = one.join();
    ASSERT_TRUE(preparing.has_value());
    auto ready = std::async(std::launch::async, [&] { return takeTurn(one, stays); });
    ASSERT_EQ(ready.wait_for(2s), std::future_status::ready) << "a free place was kept for a caller not ready";
    auto first = ready.get();
    ASSERT_TRUE(first.has_value());

    auto second = std::async(std::launch::async, [&] { return one.waitTurn(std::move(*preparing), stays).has_value(); });
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    first.reset();
    EXPECT_TRUE(second.get());
}

}  // namespace
