#pragma once
// Coroutines: Task<T> runs on an executor, is started with spawn_on and may
// sleep. Every wait can be cancelled, so a time-out really ends the
// operation it gives up on.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

namespace zavo::async {

template <class T = void>
using Task = asio::awaitable<T>;
using Duration = std::chrono::steady_clock::duration;

// Starts `task` on `executor`. If it throws, "task N panicked with message ..."
// goes to standard error and only that task ends.
void spawn_on(const asio::any_io_executor& executor, Task<void> task);

// Waits for `duration` on the calling coroutine's executor.
Task<void> sleep_for(Duration duration);

namespace detail {

template <class T>
Task<std::optional<T>> as_optional(Task<T> task) {
    co_return co_await std::move(task);
}

}  // namespace detail

}  // namespace zavo::async
