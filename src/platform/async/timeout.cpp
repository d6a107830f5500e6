/*
 * Races a task without result against a steady timer and tells whether the task finished first.
 */
#include "platform/async/timeout.h"

namespace zavo::async {

Task<bool> with_timeout(Task<void> task, Duration limit) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor, limit);
    // wait_for_one cancels the remaining operation once one completes; order lists operation
    // indices in completion order, so order[0] names the winner.
    auto [order, failure, timer_error] = co_await asio::experimental::make_parallel_group(
                                             asio::co_spawn(executor, std::move(task), asio::experimental::deferred),
                                             timer.async_wait(asio::experimental::deferred))
                                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    // Index 1 is the timer, so it fired first and the task was cancelled.
    if (order[0] == 1) co_return false;
    if (failure) std::rethrow_exception(failure);
    co_return true;
}

}  // namespace zavo::async
