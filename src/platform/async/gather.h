#pragma once
// Running many tasks side by side and waiting for all of them.
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/async/task.h"
#include "platform/async/waiter.h"

namespace zavo::async {

namespace detail {

template <class T>
struct GatherState {
    std::mutex mutex;
    std::vector<T> values;
    std::size_t running = 0;
    std::shared_ptr<detail::Waiter> waiter;

    // One task ended; the last one wakes the gatherer.
    void finished(std::optional<T> value) {
        std::shared_ptr<detail::Waiter> last;
        {
            std::lock_guard lock(mutex);
            if (value) values.push_back(std::move(*value));
            if (--running == 0) last = std::move(waiter);
        }
        if (last) last->wake({});
    }
};

}  // namespace detail

// Starts every task on the caller's executor before any result is read, and
// returns the values they yielded, in the order they completed. A task that
// yields nothing or throws adds nothing: the caller decides that such
// failures do not matter. There is no overall limit; bound each task.
template <class T>
Task<std::vector<T>> gather(std::vector<Task<std::optional<T>>> tasks) {
    auto state = std::make_shared<detail::GatherState<T>>();
    if (tasks.empty()) co_return std::vector<T>();
    state->running = tasks.size();
    auto executor = co_await asio::this_coro::executor;
    // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto all_done = detail::suspend([state, &tasks, executor](std::shared_ptr<detail::Waiter> waiter) {
        {
            std::lock_guard lock(state->mutex);
            state->waiter = std::move(waiter);
        }
        for (auto& task : tasks) {
            asio::co_spawn(executor, std::move(task),
                           [state](const std::exception_ptr& failure, std::optional<T> value) {
                               state->finished(failure ? std::nullopt : std::move(value));
                           });
        }
    });
    co_await std::move(all_done);
    std::lock_guard lock(state->mutex);
    co_return std::move(state->values);
}

}  // namespace zavo::async
