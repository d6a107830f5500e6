#pragma once
// Blocking work from a coroutine: the body runs on a pool and the caller
// resumes on its own executor with the body's result.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/async/blocking_pool.h"
#include "platform/async/panic.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "platform/async/waiter.h"
#include "platform/result.h"

namespace zavo::async {

namespace detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

// Blocking work goes to the runtime's BlockingPool, or to an Asio pool.
template <class F>
void post_to(BlockingPool& pool, F job) {
    pool.post(std::move(job));
}

template <class F>
void post_to(asio::thread_pool& pool, F job) {
    asio::post(pool, std::move(job));
}

// What a body left for the side that awaits it: its value, or the panic
// it ended in.
template <class R>
struct BlockingState {
    using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    std::optional<Stored> value;
    std::exception_ptr failure;
    std::string panic_line;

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
            panic_line = task_panic_line(task_id, raised);
            failure = std::make_exception_ptr(TaskPanic(panic_line));
        }
    }

    R take() {
        if (failure) std::rethrow_exception(failure);
        if constexpr (!std::is_void_v<R>) return std::move(*value);
    }
};

}  // namespace detail

// Runs `body` on `pool` and resumes the caller on its own executor with the
// result. If `body` throws, the line "task N panicked with message ..." is
// written and the caller receives that text: as the error of the Result
// when `body` returns a Result, otherwise as a TaskPanic. A cancelled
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
    if constexpr (detail::IsResult<R>::value) {
        if (state->failure) co_return fail(std::move(state->panic_line));
    }
    co_return state->take();
}

// run_blocking on the blocking pool of Runtime::instance().
template <class F>
auto run_blocking(F body) -> Task<std::invoke_result_t<F&>> {
    return run_blocking(Runtime::instance().blocking_pool(), std::move(body));
}

}  // namespace zavo::async
