/*
 * Drives coroutine tasks of the async runtime to completion, either on a private single-threaded
 * io_context through Loop and run, or on a multi-worker Runtime through block_on. Loop spawns a
 * task, runs its context until no work is left and rethrows any failure, so each test reads
 * results synchronously. The tests cover with_timeout ending slow tasks early and passing failures
 * through, AsyncMutex serving waiters in order and excluding across threads, oneshot channels
 * across threads, run_blocking moving work to a pool and reporting panics, and spawn_on keeping a
 * failing task from ending others.
 */
#include "platform/async/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/mutex.h"
#include "platform/async/oneshot.h"
#include "platform/async/run_blocking.h"
#include "platform/async/task.h"
#include "platform/async/timeout.h"

namespace zavo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A single-threaded context; run() goes on until everything the task started
// has ended. Declare it before any thread or pool that posts to it, so that
// those are joined before the context goes.
class Loop {
public:
    // as_optional makes the completion handler receive either a value or an exception, and the
    // handler writes into locals captured by reference. Those locals stay valid because run() does
    // not return until the context is drained. restart() is needed because an io_context that ran
    // out of work stays stopped, and a second run() on the same Loop would otherwise return at
    // once; the Oneshot and RunBlocking tests call run() several times on one Loop.
    template <class T>
    T run(async::Task<T> task) {
        std::optional<T> result;
        std::exception_ptr failure;
        asio::co_spawn(context_, async::detail::as_optional(std::move(task)),
                       [&](std::exception_ptr e, std::optional<T> value) {
                           failure = e;
                           result = std::move(value);
                       });
        context_.restart();
        context_.run();
        // The failure is checked first, so *result is read only when the task ended without an
        // exception.
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }

private:
    asio::io_context context_;
};

// Builds a fresh Loop for every call, so tasks from separate calls never share a context.
template <class T>
T run(async::Task<T> task) {
    return Loop().run(std::move(task));
}

// The with_timeout tests pick the outcome by giving this a delay far shorter or far longer than
// the limit.
async::Task<int> value_after(async::Duration delay, int value) {
    co_await async::sleep_for(delay);
    co_return value;
}

// The co_return makes this a coroutine, so the throw is delivered through the task when it runs
// rather than thrown from the call that creates it.
async::Task<int> fail_now() {
    throw std::runtime_error("boom");
    co_return 0;
}

// For a task with a value, with_timeout yields that value in an optional, or nullopt when the
// limit comes first. For a void task, as on the last two lines, it yields something testable as
// bool that is true when the task finished in time.
TEST(WithTimeout, ResultTimeOutAndFailure) {
    EXPECT_EQ(run(async::with_timeout(value_after(1ms, 7), 5s)), std::optional<int>(7));

    // The slow task is cancelled: the whole run ends long before its 10 s.
    auto started = Clock::now();
    // run() returns only when the context has no work, so the 2 s bound below holds only if the 10
    // s sleep was cancelled rather than left pending.
    EXPECT_EQ(run(async::with_timeout(value_after(10s, 7), 20ms)), std::nullopt);
    EXPECT_LT(Clock::now() - started, 2s);

    // A failure passes through at once rather than waiting for the limit.
    started = Clock::now();
    // EXPECT_THROW requires with_timeout to rethrow the task's exception rather than turn it into
    // nullopt.
    EXPECT_THROW(run(async::with_timeout(fail_now(), 10s)), std::runtime_error);
    EXPECT_LT(Clock::now() - started, 2s);

    EXPECT_FALSE(run(async::with_timeout(async::sleep_for(10s), 10ms)));
    EXPECT_TRUE(run(async::with_timeout(async::sleep_for(1ms), 5s)));
}

// The lock is held across a 1 ms sleep after the name is recorded, so the next waiter records only
// after this guard is destroyed at the end of the coroutine.
async::Task<void> take_in_turn(async::AsyncMutex& mutex, std::vector<char>& order, char name) {
    auto lock = co_await mutex.lock();
    order.push_back(name);
    co_await async::sleep_for(1ms);
}

TEST(AsyncMutex, WaitersGetItInTheOrderTheyAsked) {
    async::AsyncMutex mutex;
    std::vector<char> order;
    // The outer task takes the lock first and then spawns b, c and d, which queue in that order.
    // It holds the lock through a 10 ms sleep, records 'a' and returns, freeing `first`. The
    // expected a, b, c, d shows the waiters were served first come, first served.
    run([&]() -> async::Task<int> {
        auto first = co_await mutex.lock();
        auto executor = co_await asio::this_coro::executor;
        for (char name : {'b', 'c', 'd'}) async::spawn_on(executor, take_in_turn(mutex, order, name));
        co_await async::sleep_for(10ms);
        order.push_back('a');
        co_return 0;
    }());
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c', 'd'}));
}

TEST(AsyncMutex, TimedOutWaiterDoesNotTakeTheLockLater) {
    async::AsyncMutex mutex;
    const bool free_again = run([&]() -> async::Task<bool> {
        auto holder = co_await mutex.lock();
        EXPECT_FALSE(mutex.try_lock());
        auto gave_up = co_await mutex.lock_for(10ms);
        EXPECT_FALSE(gave_up);
        // The next lock_for is expected to succeed, so releasing holder must free the lock rather
        // than pass it to the waiter that already gave up.
        holder.release();
        auto next = co_await mutex.lock_for(1s);
        EXPECT_TRUE(next);
        next.reset();
        // try_lock succeeds only if no abandoned waiter took the lock after next was reset.
        co_return mutex.try_lock().has_value();
    }());
    EXPECT_TRUE(free_again);
}

// A task finding inside already nonzero means two holders at once, and it adds to overlaps. If
// lock_for fails, the task returns without counting, and count then falls short of 40.
async::Task<void> hold_briefly(async::AsyncMutex& mutex, std::atomic<int>& inside, std::atomic<int>& overlaps,
                               int& count) {
    auto lock = co_await mutex.lock_for(5s);
    if (!lock) co_return;
    if (inside.fetch_add(1) != 0) ++overlaps;
    co_await async::sleep_for(100us);
    ++count;  // unsynchronised on purpose: the mutex alone protects it
    inside.fetch_sub(1);
}

TEST(AsyncMutex, ExcludesAcrossWorkerThreads) {
    async::Runtime runtime(4, 1);
    async::AsyncMutex mutex;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    int count = 0;
    runtime.block_on([&]() -> async::Task<void> {
        auto executor = co_await asio::this_coro::executor;
        // The outer task polls. It takes the lock and, while fewer than 40 holders have finished,
        // drops it, sleeps 1 ms so holders can run, and tries again. It stops when count reaches
        // 40 or lock_for fails.
        for (int i = 0; i < 40; ++i) async::spawn_on(executor, hold_briefly(mutex, inside, overlaps, count));
        auto last = co_await mutex.lock_for(5s);
        while (last && count < 40) {
            last.reset();
            co_await async::sleep_for(1ms);
            last = co_await mutex.lock_for(5s);
        }
    }());
    EXPECT_EQ(count, 40);
    EXPECT_EQ(overlaps, 0);
    runtime.shutdown();
}

// receive yields the sent value, or nullopt when the sender is destroyed unsent. The third block
// shows that a receive abandoned by a timeout does not use up the channel: a later send returns
// true, a new receive gets 5, and a second send returns false. The last block shows that send
// returns false once the receiver is gone.
TEST(Oneshot, ValueDroppedSenderAndTimeOut) {
    {
        Loop loop;
        auto [sender, receiver] = async::make_oneshot<std::string>();
        // The send happens on another thread, so it must wake the receive that is running on the
        // Loop's thread.
        std::thread other([s = std::move(sender)]() mutable { s.send("raster"); });
        EXPECT_EQ(loop.run(receiver.receive()), std::optional<std::string>("raster"));
        other.join();
    }
    {
        Loop loop;
        auto [sender, receiver] = async::make_oneshot<std::string>();
        // The lambda only owns the sender, so the sender is destroyed with the thread's callable,
        // and that must complete the receive with nullopt.
        std::thread other([s = std::move(sender)] {});  // dropped without sending
        EXPECT_EQ(loop.run(receiver.receive()), std::nullopt);
        other.join();
    }
    {
        auto [sender, receiver] = async::make_oneshot<int>();
        EXPECT_EQ(run(async::with_timeout(receiver.receive(), 10ms)), std::nullopt);
        EXPECT_TRUE(sender.send(5));  // still delivered to a later receive
        EXPECT_EQ(run(receiver.receive()), std::optional<int>(5));
        EXPECT_FALSE(sender.send(6));
    }
    {
        auto [sender, receiver] = async::make_oneshot<int>();
        { auto gone = std::move(receiver); }
        EXPECT_FALSE(sender.send(1));
    }
}

// Loop::run runs the context on the test thread, so the caller's id is the thread the coroutine
// must resume on after the pool's thread ran the body.
TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCaller) {
    Loop loop;
    asio::thread_pool pool(2);
    const auto caller = std::this_thread::get_id();
    const auto [worker, resumed] = loop.run([&]() -> async::Task<std::pair<std::thread::id, std::thread::id>> {
        auto worker = co_await async::run_blocking(pool, [] { return std::this_thread::get_id(); });
        co_return std::pair{worker, std::this_thread::get_id()};
    }());
    EXPECT_NE(worker, caller);
    EXPECT_EQ(resumed, caller);

    testing::internal::CaptureStderr();
    try {
        // ADD_FAILURE is reached only if the throwing body did not surface as a TaskPanic.
        loop.run(async::run_blocking(pool, []() -> int { throw std::runtime_error("lpstat crashed"); }));
        ADD_FAILURE() << "no TaskPanic";
    } catch (const async::TaskPanic& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("task ")) << text;
        EXPECT_TRUE(text.ends_with(" panicked with message \"lpstat crashed\"")) << text;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("panicked with message \"lpstat crashed\"\n"), std::string::npos) << err;

    // A caller that gives up resumes at once although the body still runs.
    const auto started = Clock::now();
    // The body sleeps 300 ms on the pool while the 10 ms limit expires. The 250 ms bound shows the
    // caller resumed without waiting for it, and pool.join() below waits for that body before pool
    // and loop are destroyed.
    EXPECT_EQ(loop.run(async::with_timeout(async::run_blocking(pool,
                                                               [] {
                                                                   std::this_thread::sleep_for(300ms);
                                                                   return 1;
                                                               }),
                                           10ms)),
              std::nullopt);
    EXPECT_LT(Clock::now() - started, 250ms);
    pool.join();
}

// A body returning Result that throws answers with an error carrying the panic line instead of
// raising TaskPanic. Capturing stderr keeps the panic report out of the test output.
TEST(RunBlocking, AResultBodyThatThrowsAnswersWithThePanicLine) {
    Loop loop;
    asio::thread_pool pool(1);
    testing::internal::CaptureStderr();
    const Result<int> answer =
        loop.run(async::run_blocking(pool, []() -> Result<int> { throw std::runtime_error("lpstat crashed"); }));
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("task ")) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(" panicked with message \"lpstat crashed\"")) << answer.error();
    // A body that answers for itself keeps its own answer.
    EXPECT_EQ(loop.run(async::run_blocking(pool, []() -> Result<int> { return fail("no printer"); })).error(),
              "no printer");
    pool.join();
}

async::Task<void> fail_task() {
    throw std::runtime_error("invariant broken");
    co_return;
}

async::Task<void> set_after(async::Duration delay, std::atomic<bool>& flag) {
    co_await async::sleep_for(delay);
    flag = true;
}

// Both tasks share one context. fail_task's exception must neither stop context.run() nor keep
// set_after from setting its flag, and the panic line must still reach stderr.
TEST(Spawn, FailingTaskEndsAloneAndIsReported) {
    asio::io_context context;
    std::atomic<bool> other_ran{false};
    testing::internal::CaptureStderr();
    async::spawn_on(context.get_executor(), fail_task());
    async::spawn_on(context.get_executor(), set_after(1ms, other_ran));
    context.run();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(other_ran);
    EXPECT_NE(err.find(" panicked with message \"invariant broken\"\n"), std::string::npos) << err;
}

TEST(Runtime, BlockOnRunsOnTheWorkers) {
    async::Runtime runtime(2, 1);
    EXPECT_EQ(runtime.block_on(value_after(1ms, 42)), 42);
    // Here run_blocking uses the runtime's own blocking pool, awaited from a task that block_on
    // runs.
    EXPECT_EQ(runtime.block_on(async::run_blocking(runtime.blocking_pool(), [] { return 5; })), 5);
    runtime.shutdown();
}

}  // namespace
}  // namespace zavo
