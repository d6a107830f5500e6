#include "platform/async/runtime.h"

#include <pthread.h>

#include <algorithm>

namespace zavo {
namespace {
thread_local bool t_runtime_worker = false;
}  // namespace

namespace detail {

bool MutexState::try_acquire() {
    std::lock_guard lock(mutex);
    if (locked) return false;
    locked = true;
    return true;
}

void MutexState::enlist(std::shared_ptr<Waiter> waiter) {
    {
        std::lock_guard lock(mutex);
        if (locked) {
            queue.push_back(std::move(waiter));
            return;
        }
        locked = true;
    }
    // Cancelled before it could take the free mutex: pass it on.
    if (!waiter->wake({})) release();
}

void MutexState::release() {
    for (;;) {
        std::shared_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex);
            if (queue.empty()) {
                locked = false;
                return;
            }
            next = std::move(queue.front());
            queue.pop_front();
        }
        // Ownership passes straight to the next waiter unless it gave up.
        if (next->wake({})) return;
    }
}

}  // namespace detail

Task<AsyncLock> AsyncMutex::lock() {
    auto state = state_;
    if (!state->try_acquire()) {
        // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
        auto granted =
            detail::suspend([state](std::shared_ptr<detail::Waiter> waiter) { state->enlist(std::move(waiter)); });
        co_await std::move(granted);
    }
    co_return AsyncLock(std::move(state));
}

Task<std::optional<AsyncLock>> AsyncMutex::lock_for(Duration limit) { return with_timeout(lock(), limit); }

std::optional<AsyncLock> AsyncMutex::try_lock() {
    if (!state_->try_acquire()) return std::nullopt;
    return AsyncLock(state_);
}

bool on_runtime_worker() { return t_runtime_worker; }

void spawn_on(const asio::any_io_executor& executor, Task<void> task) {
    const std::uint64_t task_id = next_task_id();
    asio::co_spawn(executor, std::move(task), [task_id](const std::exception_ptr& failure) {
        if (failure) report_task_panic(task_id, failure);
    });
}

Task<void> sleep_for(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

Task<bool> with_timeout(Task<void> task, Duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    auto [order, failure, timer_error] = co_await asio::experimental::make_parallel_group(
                                             asio::co_spawn(executor, std::move(task), asio::experimental::deferred),
                                             timer.async_wait(asio::experimental::deferred))
                                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) co_return false;
    if (failure) std::rethrow_exception(failure);
    co_return true;
}

Runtime::Runtime(unsigned worker_threads, unsigned max_blocking_threads)
    : work_(asio::make_work_guard(context_)), blocking_(max_blocking_threads) {
    if (worker_threads == 0) worker_threads = kWorkers;
    workers_.reserve(worker_threads);
    for (unsigned i = 0; i < worker_threads; ++i) {
        workers_.emplace_back([this] {
            t_runtime_worker = true;
            pthread_setname_np(pthread_self(), "zavo-worker");
            // Task failures are caught at each task's top; this keeps a
            // worker alive should anything else escape a handler.
            for (;;) {
                try {
                    context_.run();
                    return;
                } catch (...) {
                    report_task_panic(0, std::current_exception());
                }
            }
        });
    }
}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::instance() {
    static Runtime* runtime = new Runtime();
    return *runtime;
}

void Runtime::shutdown() {
    std::call_once(stopped_, [this] {
        work_.reset();
        context_.stop();
        for (auto& worker : workers_) {
            if (!worker.joinable()) continue;
            // Called from a task: that worker cannot join itself.
            if (worker.get_id() == std::this_thread::get_id()) {
                worker.detach();
            } else {
                worker.join();
            }
        }
        blocking_.stop();
    });
}

}  // namespace zavo
