#include "platform/async/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/async/run_blocking.h"
#include "platform/async/runtime.h"

namespace zavo {
namespace {

using namespace std::chrono_literals;

// Holds the jobs that wait on it until it is opened.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // True once `count` jobs wait at the gate at the same time, within 5 s.
    bool reached(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

template <class Condition>
bool within(std::chrono::milliseconds limit, Condition condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(BlockingPool, StartsThreadsForWorkUpToItsLimitAndEndsThemWhenIdle) {
    async::BlockingPool pool(3, 500ms);
    EXPECT_EQ(pool.threads(), 0u);

    Gate gate;
    std::atomic<int> done{0};
    for (int i = 0; i < 5; ++i) {
        pool.post([&] {
            gate.wait();
            ++done;
        });
    }
    // Three run at once; the other two wait for a free thread, not a new one.
    ASSERT_TRUE(gate.reached(3));
    EXPECT_EQ(pool.threads(), 3u);
    gate.open();
    ASSERT_TRUE(within(5s, [&] { return done == 5; }));
    EXPECT_EQ(pool.threads(), 3u);

    ASSERT_TRUE(within(5s, [&] { return pool.threads() == 0; }));
    // And it starts again after that.
    std::atomic<bool> ran{false};
    pool.post([&] { ran = true; });
    EXPECT_TRUE(within(5s, [&] { return ran.load(); }));
}

TEST(BlockingPool, AnIdleThreadTakesTheNextJob) {
    async::BlockingPool pool(8, 5s);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    for (int i = 0; i < 20; ++i) {
        std::atomic<bool> finished{false};
        pool.post([&] {
            std::lock_guard lock(mutex);
            seen.insert(std::this_thread::get_id());
            finished = true;
        });
        ASSERT_TRUE(within(5s, [&] { return finished.load(); }));
        // Time for its thread to wait for work again; a loaded machine may
        // still post before that now and then, which starts a second one.
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_LE(seen.size(), 2u);
    EXPECT_EQ(pool.threads(), seen.size());
}

TEST(BlockingPool, StopDropsWhatHasNotStartedAndWaitsForWhatRuns) {
    async::BlockingPool pool(1);
    Gate gate;
    std::atomic<bool> first_done{false};
    std::atomic<bool> second_ran{false};
    auto dropped = std::make_shared<int>(0);
    std::weak_ptr<int> watch = dropped;
    pool.post([&] {
        gate.wait();
        first_done = true;
    });
    ASSERT_TRUE(gate.reached(1));
    pool.post([&second_ran, keep = std::move(dropped)] { second_ran = true; });

    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    pool.stop();
    opener.join();
    EXPECT_TRUE(first_done);
    EXPECT_FALSE(second_ran);
    EXPECT_TRUE(watch.expired());  // the job was destroyed, not kept
    EXPECT_EQ(pool.threads(), 0u);

    pool.post([&second_ran] { second_ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(second_ran);
}

TEST(BlockingPool, TheRuntimeStartsWithoutBlockingThreads) {
    async::Runtime runtime;
    EXPECT_EQ(runtime.blocking_pool().threads(), 0u);
    EXPECT_EQ(runtime.block_on(async::run_blocking(runtime.blocking_pool(), [] { return 7; })), 7);
    EXPECT_EQ(runtime.blocking_pool().threads(), 1u);
    runtime.shutdown();
}

}  // namespace
}  // namespace zavo
