#pragma once
// Awaiting work on the main loop from a coroutine. A runtime worker that
// blocked until the main loop answered would hold up every timer and task
// queued behind it for as long as the loop is busy; here the coroutine is
// suspended instead and the worker goes on with other work.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/panic.h"
#include "platform/async/run_blocking.h"
#include "platform/async/task.h"
#include "platform/async/waiter.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace zavo::async {

// Runs a closure on the main thread later, from any thread. A closure may be
// destroyed without running once the loop has ended. Shell::post does this.
using MainPoster = std::function<void(std::function<void()>)>;

inline constexpr char kShuttingDownText[] = "The application is shutting down";

namespace detail {

// One call posted to the main loop, shared by every copy of the posted
// closure. It answers the awaiting side exactly once: with the callable's
// result when it runs, or with the shutdown error when the last copy is
// destroyed unrun, so no caller waits for a loop that has gone.
template <class R, class F>
class MainLoopCall {
public:
    using State = detail::BlockingState<R>;

    MainLoopCall(F fn, std::shared_ptr<State> state, std::shared_ptr<detail::Waiter> waiter, std::uint64_t task_id)
        : fn_(std::move(fn)), state_(std::move(state)), waiter_(std::move(waiter)), task_id_(task_id) {}
    MainLoopCall(const MainLoopCall&) = delete;
    MainLoopCall& operator=(const MainLoopCall&) = delete;

    ~MainLoopCall() {
        if (!state_) return;
        state_->value.emplace(fail(kShuttingDownText));
        answer();
    }

    void run() {
        if (!state_) return;  // a poster that ran the closure twice
        state_->run(task_id_, fn_);
        answer();
    }

private:
    void answer() {
        state_.reset();  // the result now belongs to the awaiting side alone
        waiter_->wake({});
    }

    F fn_;
    std::shared_ptr<State> state_;
    std::shared_ptr<detail::Waiter> waiter_;
    std::uint64_t task_id_;
};

}  // namespace detail

// Runs `fn` (returning a Result) on the main loop through `post` and resumes
// the calling coroutine on its own executor with the result, never inside
// the loop's call.
// - The loop ended before running it: fail("The application is shutting down").
// - `fn` throws: the line "task N panicked with message ..." is written, the
//   main loop goes on, and the caller receives a TaskPanic with that text.
// - The caller is cancelled (with_timeout): it resumes at once, and `fn` still
//   runs later. So `fn` must own what it uses (capture by value, shared
//   pointers); a reference to the caller's locals may dangle by then.
// `post` and `fn` are taken by value: the coroutine starts only when awaited.
// Name the task before awaiting it, as GCC 12 destroys temporaries made
// inside a co_await expression twice:
//     auto shown = on_main_loop(shell, [window] { return window->show(); });
//     Result<void> answer = co_await std::move(shown);
template <class F>
Task<std::invoke_result_t<F&>> on_main_loop(MainPoster post, F fn) {
    using R = std::invoke_result_t<F&>;
    static_assert(detail::IsResult<R>::value, "work on the main loop answers with a Result");
    if (!post) throw Panic("on_main_loop: no main loop to post to");
    auto state = std::make_shared<detail::BlockingState<R>>();
    const std::uint64_t task_id = next_task_id();
    // Named first: GCC 12 destroys a lambda temporary inside a co_await expression twice.
    auto answered =
        detail::suspend([&post, state, task_id, fn = std::move(fn)](std::shared_ptr<detail::Waiter> waiter) mutable {
            auto call = std::make_shared<detail::MainLoopCall<R, F>>(std::move(fn), state, std::move(waiter), task_id);
            post([call] { call->run(); });
        });
    co_await std::move(answered);
    co_return state->take();
}

// on_main_loop through `shell.post`; the shell outlives every task.
template <class F>
Task<std::invoke_result_t<F&>> on_main_loop(platform::Shell& shell, F fn) {
    return on_main_loop(MainPoster([&shell](std::function<void()> job) { shell.post(std::move(job)); }), std::move(fn));
}

}  // namespace zavo::async
