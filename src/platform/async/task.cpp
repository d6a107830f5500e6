/*
 * Starts detached tasks, each under a fresh process-unique number, and sleeps by awaiting a steady
 * timer on the calling coroutine's own executor.
 */
#include "platform/async/task.h"

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>

#include "platform/async/panic.h"

namespace zavo::async {

void spawn_on(const asio::any_io_executor& executor, Task<void> task) {
    const std::uint64_t task_id = next_task_id();
    // The completion handler receives a null exception_ptr on success, so only a thrown failure is
    // reported, under the number taken before the task started.
    asio::co_spawn(executor, std::move(task), [task_id](const std::exception_ptr& failure) {
        if (failure) report_task_panic(task_id, failure);
    });
}

Task<void> sleep_for(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace zavo::async
