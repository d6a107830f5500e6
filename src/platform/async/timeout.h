#pragma once
// Giving up on a task after a while: the task is cancelled, not left running.
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "platform/async/task.h"

namespace zavo::async {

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

}  // namespace zavo::async
