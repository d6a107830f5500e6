// The scan's building blocks: a counting semaphore for coroutines and
// gathering many tasks.
#include "platform/async/semaphore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/async/gather.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "platform/async/timeout.h"

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;

struct Turns {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0}, peak{0};
};

// Holds a permit for a moment and yields its number; 3 throws and 4 yields
// nothing, after they held their permit.
async::Task<std::optional<int>> take_turn(async::AsyncSemaphore& semaphore, Turns& turns, int number) {
    const async::SemaphorePermit permit = co_await semaphore.acquire();
    {
        std::lock_guard lock(turns.mutex);
        turns.order.push_back(number);
    }
    const int now = ++turns.inside;
    for (int seen = turns.peak; now > seen && !turns.peak.compare_exchange_weak(seen, now);) {
    }
    co_await async::sleep_for(5ms);
    --turns.inside;
    if (number == 3) throw std::runtime_error("probe failed");
    if (number == 4) co_return std::nullopt;
    co_return number;
}

TEST(AsyncSemaphore, HoldsAtMostItsPermitsInTheOrderAskedAndGatherKeepsWhatWasYielded) {
    // One worker: the tasks start in the order they were made.
    async::Runtime runtime(1, 1);
    async::AsyncSemaphore semaphore(2);
    Turns turns;
    std::vector<int> yielded = runtime.block_on([&]() -> async::Task<std::vector<int>> {
        std::vector<async::Task<std::optional<int>>> tasks;
        for (int number = 0; number < 8; ++number) tasks.push_back(take_turn(semaphore, turns, number));
        co_return co_await async::gather(std::move(tasks));
    }());
    std::sort(yielded.begin(), yielded.end());
    EXPECT_EQ(yielded, (std::vector<int>{0, 1, 2, 5, 6, 7}));
    EXPECT_EQ(turns.peak, 2);
    // Permits go to waiters in the order they asked.
    EXPECT_EQ(turns.order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    runtime.shutdown();
}

TEST(AsyncSemaphore, AWaiterThatGaveUpHoldsNoPermit) {
    async::Runtime runtime(2, 1);
    async::AsyncSemaphore semaphore(1);
    const bool granted_again = runtime.block_on([&]() -> async::Task<bool> {
        auto held = co_await semaphore.acquire();
        auto gave_up = co_await async::with_timeout(semaphore.acquire(), 10ms);
        EXPECT_FALSE(gave_up);
        held.release();
        auto next = co_await async::with_timeout(semaphore.acquire(), 1s);
        EXPECT_TRUE(next);
        next.reset();
        // The one permit is free again, not kept by the waiter that left.
        auto again = co_await async::with_timeout(semaphore.acquire(), 1s);
        co_return again.has_value();
    }());
    EXPECT_TRUE(granted_again);
    runtime.shutdown();
}

TEST(Gather, NoTasksIsNoResults) {
    async::Runtime runtime(2, 1);
    EXPECT_TRUE(runtime.block_on(async::gather(std::vector<async::Task<std::optional<int>>>())).empty());
    runtime.shutdown();
}

}  // namespace
}  // namespace zavo::platform
