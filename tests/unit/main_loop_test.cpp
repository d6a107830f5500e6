#include "platform/async/main_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/async/panic.h"
#include "platform/async/run_blocking.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "platform/async/timeout.h"
#include "platform/gtk/main_thread.h"

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;

// A main loop of our own: one thread running posted closures in order. Once
// it has ended, closures still queued or posted later are destroyed unrun,
// as a real loop drops them.
class FakeMainLoop {
public:
    FakeMainLoop() : thread_([this] { drain(); }) {}
    ~FakeMainLoop() {
        end();
        thread_.join();
    }

    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (ended_) return;  // `fn` is destroyed on return, after the lock
        queue_.push_back(std::move(fn));
        ++posted_;
        changed_.notify_all();
    }
    async::MainPoster poster() {
        return [this](std::function<void()> fn) { post(std::move(fn)); };
    }

    // Ends the loop once the closure it runs now returns.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }
    void wait_until_posted(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return posted_ >= count; });
    }
    // Returns once everything posted before has run.
    void flush() {
        std::promise<void> done;
        auto ran = done.get_future();
        post([&done] { done.set_value(); });
        ran.wait();
    }
    std::thread::id thread_id() const { return thread_.get_id(); }

private:
    void drain() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ended_ || !queue_.empty(); });
            if (ended_) break;
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            fn = nullptr;  // destroyed on the loop's thread, as the real loop does
            lock.lock();
        }
        auto left = std::move(queue_);
        lock.unlock();
        left.clear();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    int posted_ = 0;
    bool ended_ = false;
    std::thread thread_;  // last: it starts using the members above at once
};

// Keeps a loop busy until opened; opens when destroyed, so that a failed
// assertion cannot leave the loop's thread waiting forever.
class Gate {
public:
    ~Gate() {
        if (!is_open_) open();
    }
    std::function<void()> busy() {
        return [opened = opened_] { opened.wait(); };
    }
    void open() {
        is_open_ = true;
        open_.set_value();
    }

private:
    bool is_open_ = false;
    std::promise<void> open_;
    std::shared_future<void> opened_ = open_.get_future().share();
};

// Runs `task` on a single-threaded context on the test's thread until
// everything it started has ended. Declare the context before any loop or
// thread that posts to it: a thread may still be inside its post() call when
// the task has already resumed, so it must be joined before the context goes.
template <class T>
T run(asio::io_context& context, async::Task<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(context, zavo::async::detail::as_optional(std::move(task)),
                   [&](std::exception_ptr e, std::optional<T> value) {
                       failure = e;
                       result = std::move(value);
                   });
    context.restart();
    context.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

struct Answered {
    Result<int> answer;
    std::thread::id ran_on;
    std::thread::id resumed_on;
};

TEST(OnMainLoop, AnswersOnTheCallersExecutorNotOnTheLoop) {
    struct Row {
        const char* name;
        Result<int> work_answer;
    };
    const Row rows[] = {
        {"value", 7},
        {"error passes through as a value", fail("The web view is gone")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        asio::io_context context;
        FakeMainLoop main;
        auto ran_on = std::make_shared<std::thread::id>();
        const auto seen = run(context, [&]() -> async::Task<Answered> {
            auto call = async::on_main_loop(main.poster(), [ran_on, work_answer = row.work_answer] {
                *ran_on = std::this_thread::get_id();
                return work_answer;
            });
            auto answer = co_await std::move(call);
            co_return Answered{std::move(answer), *ran_on, std::this_thread::get_id()};
        }());
        EXPECT_EQ(seen.ran_on, main.thread_id());
        EXPECT_EQ(seen.resumed_on, std::this_thread::get_id());
        ASSERT_EQ(seen.answer.ok(), row.work_answer.ok());
        if (seen.answer.ok())
            EXPECT_EQ(seen.answer.value(), row.work_answer.value());
        else
            EXPECT_EQ(seen.answer.error(), row.work_answer.error());
    }
}

async::Task<int> one_from(async::MainPoster post) {
    auto call = async::on_main_loop(std::move(post), [] { return Result<int>(1); });
    auto answer = co_await std::move(call);
    co_return answer.ok() ? answer.value() : -1;
}

async::Task<int> two_after_a_timer() {
    co_await async::sleep_for(1ms);
    co_return 2;
}

TEST(OnMainLoop, WaitingLeavesTheWorkerFree) {
    // One worker: had the waiting task blocked it, the timer task could not run
    // until the loop was free again.
    async::Runtime runtime(1, 1);
    FakeMainLoop main;
    Gate gate;
    main.post(gate.busy());
    auto waited = asio::co_spawn(runtime.executor(), one_from(main.poster()), asio::use_future);
    auto timer = asio::co_spawn(runtime.executor(), two_after_a_timer(), asio::use_future);
    ASSERT_EQ(timer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(timer.get(), 2);
    EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
    gate.open();
    EXPECT_EQ(waited.get(), 1);
    runtime.shutdown();
}

TEST(OnMainLoop, WorkDroppedUnrunAnswersShuttingDown) {
    enum class Drop { LoopEndedBeforePost, LoopEndsWhileQueued };
    for (const Drop drop : {Drop::LoopEndedBeforePost, Drop::LoopEndsWhileQueued}) {
        SCOPED_TRACE(drop == Drop::LoopEndedBeforePost ? "ended before post" : "ends while queued");
        asio::io_context context;
        FakeMainLoop main;
        Gate gate;
        std::thread ender;
        if (drop == Drop::LoopEndedBeforePost) {
            main.end();
        } else {
            main.post(gate.busy());
            ender = std::thread([&] {
                main.wait_until_posted(2);  // the call waits behind the busy work
                main.end();
                gate.open();
            });
        }
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const auto answer = run(context, async::on_main_loop(main.poster(), [ran] {
                                    *ran = true;
                                    return Result<void>();
                                }));
        if (ender.joinable()) ender.join();
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "The application is shutting down");
        EXPECT_FALSE(*ran);
    }
}

TEST(OnMainLoop, CancelledCallerResumesAtOnceAndTheLateWorkIsHarmless) {
    FakeMainLoop main;
    Gate gate;
    main.post(gate.busy());
    auto ran = std::make_shared<std::atomic<int>>(0);
    {
        asio::io_context context;
        // The loop stays busy until after this returns, so returning proves
        // the caller did not wait for it.
        const auto answer = run(context, async::with_timeout(async::on_main_loop(main.poster(),
                                                                                 [ran] {
                                                                                     ++*ran;
                                                                                     return Result<int>(3);
                                                                                 }),
                                                             20ms));
        EXPECT_FALSE(answer.has_value());
    }  // the caller's context and coroutine are gone before the work runs
    EXPECT_EQ(*ran, 0);
    gate.open();
    main.flush();
    EXPECT_EQ(*ran, 1);
}

TEST(OnMainLoop, ThrowingWorkReachesTheCallerAndTheLoopGoesOn) {
    asio::io_context context;
    FakeMainLoop main;
    testing::internal::CaptureStderr();
    try {
        (void)run(context,
                  async::on_main_loop(main.poster(), []() -> Result<int> { throw std::runtime_error("no display"); }));
        ADD_FAILURE() << "no TaskPanic";
    } catch (const async::TaskPanic& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("task ")) << text;
        EXPECT_TRUE(text.ends_with(" panicked with message \"no display\"")) << text;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" panicked with message \"no display\"\n"), std::string::npos) << err;

    const auto next = run(context, async::on_main_loop(main.poster(), [] { return Result<int>(4); }));
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next.value(), 4);
}

// Only post matters here; everything else is never called.
class PostingShell final : public Shell {
public:
    explicit PostingShell(FakeMainLoop& loop) : loop_(loop) {}
    void post(std::function<void()> fn) override { loop_.post(std::move(fn)); }
    bool on_main_thread() const override { return std::this_thread::get_id() == loop_.thread_id(); }

    int run(std::function<void(RunEvent)>) override { return 0; }
    Result<WindowPtr> create_window(WindowOptions) override { return fail("unused"); }
    WindowPtr window(const std::string&) const override { return nullptr; }
    std::vector<WindowPtr> windows() const override { return {}; }
    void emit(const std::string&, const nlohmann::ordered_json&) override {}
    Result<void> set_menu(std::vector<Submenu>, MenuHandler) override { return {}; }
    Result<void> set_tray(const std::string&, std::vector<MenuEntry>, MenuHandler) override { return {}; }
    std::optional<Monitor> primary_monitor() const override { return std::nullopt; }
    std::vector<Rect> monitor_areas() const override { return {}; }
    void exit(int) override {}
    void request_restart() override {}
    bool restart_requested() const override { return false; }

private:
    FakeMainLoop& loop_;
};

TEST(OnMainLoop, ThroughTheShellsPost) {
    asio::io_context context;
    FakeMainLoop main;
    PostingShell shell(main);
    const auto answer =
        run(context, async::on_main_loop(shell, [&shell] { return Result<bool>(shell.on_main_thread()); }));
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer.value());
}

TEST(RuntimeWorker, MarksTheWorkerThreadsOnly) {
    async::Runtime runtime(2, 1);
    EXPECT_FALSE(async::on_runtime_worker());
    EXPECT_TRUE(runtime.block_on([]() -> async::Task<bool> { co_return async::on_runtime_worker(); }()));
    EXPECT_FALSE(
        runtime.block_on(async::run_blocking(runtime.blocking_pool(), [] { return async::on_runtime_worker(); })));
    // A context run by a thread of its own is not the runtime's.
    asio::io_context context;
    EXPECT_FALSE(run(context, []() -> async::Task<bool> { co_return async::on_runtime_worker(); }()));
    runtime.shutdown();
}

Result<int> wait_for_main() {
    return gtk::run_on_main([] { return Result<int>(1); });
}

// With no loop running, run_on_main answers at once; what matters is who asks.
TEST(RunOnMain, TheBlockingPoolMayWait) {
    async::Runtime runtime(1, 1);
    const auto from_pool =
        runtime.block_on(async::run_blocking(runtime.blocking_pool(), [] { return wait_for_main(); }));
    ASSERT_FALSE(from_pool.ok());
    EXPECT_EQ(from_pool.error(), "The application is shutting down");
    runtime.shutdown();
}

TEST(RunOnMain, ARuntimeWorkerStopsTheProgramInDebugBuilds) {
#ifdef NDEBUG
    GTEST_SKIP() << "the worker check is compiled into debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            async::Runtime workers(1, 1);
            (void)workers.block_on([]() -> async::Task<bool> { co_return wait_for_main().ok(); }());
        },
        "run_on_main blocks a runtime worker: co_await async::on_main_loop");
#endif
}

}  // namespace
}  // namespace zavo::platform
