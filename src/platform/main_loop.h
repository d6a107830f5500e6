#pragma once
// Main-loop work from coroutines: the work is posted to the main loop and
// the coroutine resumes on its own executor with the result. No runtime
// worker waits for the main loop.
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace zavo::platform {

using MainPoster = std::function<void(std::function<void()>)>;

template <class F>
auto on_main_loop(MainPoster post, F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    struct Job {
        std::optional<R> result;
    };
    auto job = std::make_shared<Job>();
    auto done = detail::suspend([&post, job, fn = std::move(fn)](std::shared_ptr<detail::Waiter> waiter) mutable {
        // The closure wakes the waiter whether it ran or was dropped unrun.
        struct Wake {
            std::shared_ptr<detail::Waiter> waiter;
            ~Wake() {
                if (waiter) waiter->wake({});
            }
        };
        auto wake = std::make_shared<Wake>();
        wake->waiter = std::move(waiter);
        post([job, wake, fn = std::move(fn)]() mutable { job->result.emplace(fn()); });
    });
    co_await std::move(done);
    if (!job->result) co_return fail("The application is shutting down");
    co_return std::move(*job->result);
}

template <class F>
auto on_main_loop(Shell& shell, F fn) -> Task<std::invoke_result_t<F&>> {
    return on_main_loop([&shell](std::function<void()> work) { shell.post(std::move(work)); }, std::move(fn));
}

}  // namespace zavo::platform
