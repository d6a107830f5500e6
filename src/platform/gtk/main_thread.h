#pragma once
// Running work on the GTK main thread from anywhere, and waiting for it.
// Coroutines do not wait here: they co_await async::on_main_loop
// (platform/async/main_loop.h), which keeps their worker free meanwhile.
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "platform/result.h"

namespace zavo::platform::gtk {

bool on_main_thread();
void mark_main_thread();
// False once the run loop has ended: nothing posted later would run.
bool loop_alive();
void set_loop_alive(bool alive);

// Posts `fn` to the main loop. The closure is dropped unrun if the loop ends
// first.
void post_to_main(std::function<void()> fn);

// A GLib main loop without a display, run on the calling thread, which
// becomes the main thread; post_to_main and run_on_main work as under the
// shell. Returns once quit_plain_loop() (any thread) has been handled, after
// running what was posted before it. For tools that measure the loop itself.
void run_plain_loop();
void quit_plain_loop();

// Debug builds: stops the program when a runtime worker is about to block
// on the main loop. Release builds: does nothing.
void expect_may_block_on_main();

// Runs `fn` (returning a Result) on the main thread and returns its result.
// Off the main thread the caller blocks until the main loop has run it, so
// only the main thread and the blocking pool may call it; a coroutine on a
// runtime worker co_awaits async::on_main_loop instead.
template <class F>
auto run_on_main(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    expect_may_block_on_main();
    if (!loop_alive()) return fail("The application is shutting down");
    // The promise is answered by the closure, or with an error when the
    // closure is destroyed without running (the loop ended meanwhile).
    struct Job {
        explicit Job(F&& f) : fn(std::forward<F>(f)) {}
        std::decay_t<F> fn;
        std::promise<R> promise;
        bool done = false;
        ~Job() {
            if (!done) promise.set_value(fail("The application is shutting down"));
        }
    };
    auto job = std::make_shared<Job>(std::forward<F>(fn));
    auto answer = job->promise.get_future();
    post_to_main([job] {
        job->done = true;
        job->promise.set_value(job->fn());
    });
    job.reset();
    return answer.get();
}

}  // namespace zavo::platform::gtk
