#pragma once
// The async runtime: coroutines (Task<T>) on worker threads running one
// io_context, a separate pool for blocking work, timers and time-outs, an
// async mutex and a one-shot channel. Every wait here can be cancelled, so
// with_timeout() really ends the operation it gives up on.
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/blocking_pool.h"
#include "platform/async/panic.h"

namespace zavo {

template <class T = void>
using Task = asio::awaitable<T>;
using Duration = std::chrono::steady_clock::duration;

namespace detail {

// A suspended coroutine. Whoever wakes it first (the event it waits for, or
// a cancellation) decides how it resumes; later wakes are ignored.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Returns false when the waiter had already been woken.
    bool wake(std::error_code ec) {
        {
            std::lock_guard lock(mutex_);
            if (woken_) return false;
            woken_ = true;
        }
        resume(ec);
        return true;
    }

protected:
    virtual void resume(std::error_code ec) = 0;

private:
    std::mutex mutex_;
    bool woken_ = false;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
public:
    explicit HandlerWaiter(Handler handler) : handler_(std::move(handler)) {}

private:
    // The coroutine always resumes through its own executor, never inside the waker's call.
    void resume(std::error_code ec) override {
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, [handler = std::move(handler_), ec]() mutable { std::move(handler)(ec); });
    }
    Handler handler_;
};

// Suspends the calling coroutine and hands its Waiter to `enlist`; resumes
// when the waiter is woken. Throws operation_aborted when cancelled.
template <class Enlist>
auto suspend(Enlist enlist) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
        [enlist = std::move(enlist)](auto handler) mutable {
            using Handler = std::decay_t<decltype(handler)>;
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto waiter = std::make_shared<HandlerWaiter<Handler>>(std::move(handler));
            if (slot.is_connected()) {
                slot.assign([weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                    if (auto w = weak.lock()) w->wake(asio::error::operation_aborted);
                });
            }
            enlist(std::shared_ptr<Waiter>(std::move(waiter)));
        },
        asio::use_awaitable);
}

template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
    co_return co_await std::move(task);
}

// Blocking work goes to the runtime's BlockingPool, or to an Asio pool.
template <class F>
void post_to(BlockingPool& pool, F job) {
    pool.post(std::move(job));
}

template <class F>
void post_to(asio::thread_pool& pool, F job) {
    asio::post(pool, std::move(job));
}

template <class R>
struct BlockingState {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> value;
    std::exception_ptr failure;

    template <class F>
    void run(std::uint64_t task_id, F& body) {
        try {
            if constexpr (std::is_void_v<R>) {
                body();
                value.emplace();
            } else {
                value.emplace(body());
            }
        } catch (...) {
            const std::exception_ptr raised = std::current_exception();
            report_task_panic(task_id, raised);
            failure = std::make_exception_ptr(TaskPanic(task_panic_line(task_id, raised)));
        }
    }

    R take() {
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) return std::move(*value);
    }
};

struct MutexState {
    std::mutex mutex;
    bool locked = false;
    std::deque<std::shared_ptr<Waiter>> queue;

    bool try_acquire();
    void enlist(std::shared_ptr<Waiter> waiter);
    void release();
};

template <class T>
struct OneshotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;
    bool receiver_gone = false;
    std::shared_ptr<Waiter> waiter;
};

}  // namespace detail

// True on the threads that run a Runtime's io_context. Such a thread must
// never block on another thread (the main loop above all): every timer and
// task queued behind it would wait too. The blocking pool is not marked.
bool on_runtime_worker();

// Starts `task` on `executor`. If it throws, "task N panicked with message ..."
// goes to standard error and only that task ends.
void spawn_on(const asio::any_io_executor& executor, Task<void> task);

// Waits for `duration` on the calling coroutine's executor.
Task<void> sleep_for(Duration duration);

// Runs `task` for at most `limit`; on time-out the task is cancelled and
// nullopt returned. An exception of the task passes through.
template <class T>
Task<std::optional<T>> with_timeout(Task<T> task, Duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto [order, failure, result, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, detail::as_optional(std::move(task)), asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return std::move(result);
}

// The same for a task without result: true when it finished in time.
Task<bool> with_timeout(Task<void> task, Duration limit);

class Runtime {
public:
    // A till's load: a few commands, a print job and perhaps a scan or an
    // update at a time, all of them waiting on I/O nearly all the time. Two
    // workers keep one free while the other reads a receipt's raster.
    static constexpr unsigned kWorkers = 2;
    static constexpr unsigned kBlockingThreads = 8;

    // worker_threads 0: kWorkers. The blocking pool starts its threads
    // when work arrives, up to max_blocking_threads.
    explicit Runtime(unsigned worker_threads = kWorkers, unsigned max_blocking_threads = kBlockingThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The process's runtime, started on first use and never destroyed.
    static Runtime& instance();

    asio::any_io_executor executor() { return context_.get_executor(); }
    BlockingPool& blocking_pool() { return blocking_; }

    void spawn(Task<void> task) { spawn_on(executor(), std::move(task)); }

    // Runs `task` on the workers and waits for its result. Never call it
    // from a worker thread.
    template <class T>
    T block_on(Task<T> task) {
        if constexpr (std::is_void_v<T>) {
            asio::co_spawn(context_, std::move(task), asio::use_future).get();
        } else {
            return std::move(*asio::co_spawn(context_, detail::as_optional(std::move(task)), asio::use_future).get());
        }
    }

    // Stops the workers and the blocking pool and joins their threads.
    void shutdown();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    BlockingPool blocking_;
    std::vector<std::thread> workers_;
    std::once_flag stopped_;
};

// Runs `body` on `pool` and resumes the caller on its own executor with the
// result. If `body` throws, the line "task N panicked with message ..." is
// written and the caller receives a TaskPanic with that text. A cancelled
// caller resumes at once; the body still runs to its end.
template <class Pool, class F>
auto run_blocking(Pool& pool, F body) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::BlockingState<R>>();
    const std::uint64_t task_id = next_task_id();
    // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto finished = detail::suspend(
        [&pool, state, task_id, body = std::move(body)](std::shared_ptr<detail::Waiter> waiter) mutable {
            detail::post_to(pool, [state, task_id, waiter = std::move(waiter), body = std::move(body)]() mutable {
                state->run(task_id, body);
                state.reset();  // the result now belongs to the awaiting side alone
                waiter->wake({});
            });
        });
    co_await std::move(finished);
    co_return state->take();
}

// run_blocking on the blocking pool of Runtime::instance().
template <class F>
auto run_blocking(F body) -> Task<std::invoke_result_t<F&>> {
    return run_blocking(Runtime::instance().blocking_pool(), std::move(body));
}

// Ownership of an AsyncMutex; released when destroyed.
class AsyncLock {
public:
    AsyncLock() = default;
    explicit AsyncLock(std::shared_ptr<detail::MutexState> state) : state_(std::move(state)) {}
    AsyncLock(AsyncLock&& other) noexcept = default;
    AsyncLock& operator=(AsyncLock&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~AsyncLock() { release(); }

    explicit operator bool() const { return state_ != nullptr; }
    void release() {
        if (auto state = std::move(state_)) state->release();
    }

private:
    std::shared_ptr<detail::MutexState> state_;
};

// A mutex without payload that may be held across awaits. Waiters get it in
// the order they asked.
class AsyncMutex {
public:
    Task<AsyncLock> lock();
    // nullopt when the mutex did not come free within `limit`.
    Task<std::optional<AsyncLock>> lock_for(Duration limit);
    std::optional<AsyncLock> try_lock();

private:
    std::shared_ptr<detail::MutexState> state_ = std::make_shared<detail::MutexState>();
};

// The sending half of a one-shot channel; send from any thread.
template <class T>
class OneshotSender {
public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            finish(std::nullopt);
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { finish(std::nullopt); }

    // False when already sent or the receiver is gone (the value is dropped).
    bool send(T value) { return finish(std::move(value)); }

private:
    bool finish(std::optional<T> value) {
        auto state = std::move(state_);
        if (!state) return false;
        std::shared_ptr<detail::Waiter> waiter;
        const bool sending = value.has_value();
        {
            std::lock_guard lock(state->mutex);
            state->sender_done = true;
            if (state->receiver_gone) return false;
            state->value = std::move(value);
            waiter = std::move(state->waiter);
        }
        if (waiter) waiter->wake({});
        return sending;
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
    ~OneshotReceiver() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
        state_->value.reset();
    }

    // The sent value, or nullopt when the sender was dropped without sending.
    Task<std::optional<T>> receive() {
        auto state = state_;
        auto arrived = detail::suspend([state](std::shared_ptr<detail::Waiter> waiter) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->sender_done) {
                    state->waiter = waiter;
                    return;
                }
            }
            waiter->wake({});
        });
        co_await std::move(arrived);
        std::lock_guard lock(state->mutex);
        co_return std::exchange(state->value, std::nullopt);
    }

private:
    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zavo
