// How late a runtime timer fires while coroutines wait for a busy main loop.
//
// The real GLib main loop runs on this program's main thread and is kept busy
// for 1 s. Meanwhile a Runtime with 2 workers holds a 100 ms deadline and N
// coroutines that each need an answer from the main loop, either
//  - blocking: the worker waits on a future until the loop has run the work
//    (what run_on_main does off the main thread), or
//  - awaiting: the coroutine co_awaits async::on_main_loop.
// Printed per case: when the deadline fired and when the last coroutine had
// its answer, both measured from the moment the deadline was set.
//
//   build/bench/bench_main_loop [repetitions]
#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/async/main_loop.h"
#include "platform/async/runtime.h"
#include "platform/async/task.h"
#include "platform/gtk/main_thread.h"

namespace zavo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBusy = 1s;
constexpr auto kDeadline = 100ms;
constexpr unsigned kWorkers = 2;
constexpr int kWaiterCounts[] = {2, 8, 64};

enum class Style { Blocking, Awaiting };

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The old way: the calling thread waits until the main loop ran the work.
Result<int> block_on_main(int value) {
    auto answer = std::make_shared<std::promise<Result<int>>>();
    auto answered = answer->get_future();
    platform::gtk::post_to_main([answer, value] { answer->set_value(value); });
    return answered.get();
}

async::Task<int> ask_main(Style style, int value) {
    if (style == Style::Blocking) co_return block_on_main(value).value();
    auto asked =
        async::on_main_loop(async::MainPoster(platform::gtk::post_to_main), [value] { return Result<int>(value); });
    auto answer = co_await std::move(asked);
    co_return answer.value();
}

struct Figures {
    double deadline_ms = 0;
    double last_answer_ms = 0;
};

// Everything one case measures; shared by the coroutines of the case.
struct Case {
    Clock::time_point start;
    std::atomic<int> waiting{0};
    double deadline_ms = 0;
    std::atomic<double> last_answer_ms{0};
    std::promise<void> deadline_fired;
    std::promise<void> all_answered;
};

async::Task<void> deadline(std::shared_ptr<Case> c, std::shared_ptr<std::promise<void>> armed) {
    asio::steady_timer timer(co_await asio::this_coro::executor, kDeadline);
    c->start = Clock::now();
    armed->set_value();
    co_await timer.async_wait(asio::use_awaitable);
    c->deadline_ms = ms_since(c->start);
    c->deadline_fired.set_value();
}

async::Task<void> waiter(std::shared_ptr<Case> c, Style style, int value) {
    (void)co_await ask_main(style, value);
    const double now = ms_since(c->start);
    double last = c->last_answer_ms.load();
    while (now > last && !c->last_answer_ms.compare_exchange_weak(last, now)) {
    }
    if (c->waiting.fetch_sub(1) == 1) c->all_answered.set_value();
}

// Make the main loop busy and wait until it is. 2. Arm the deadline on the
// runtime. 3. Start the waiters. 4. Wait for the deadline and every answer.
Figures measure(async::Runtime& runtime, Style style, int waiters) {
    std::promise<void> busy_started;
    platform::gtk::post_to_main([&busy_started] {
        busy_started.set_value();
        std::this_thread::sleep_for(kBusy);
    });
    busy_started.get_future().wait();

    auto c = std::make_shared<Case>();
    c->waiting = waiters;
    auto fired = c->deadline_fired.get_future();
    auto answered = c->all_answered.get_future();
    auto armed = std::make_shared<std::promise<void>>();
    auto armed_future = armed->get_future();
    runtime.spawn(deadline(c, armed));
    armed_future.wait();
    for (int i = 0; i < waiters; ++i) runtime.spawn(waiter(c, style, i));

    fired.wait();
    answered.wait();
    return {c->deadline_ms, c->last_answer_ms.load()};
}

void run_cases(int repetitions) {
    async::Runtime runtime(kWorkers, 2);
    std::printf("main loop busy %lld ms, deadline %lld ms, %u workers\n",
                static_cast<long long>(std::chrono::milliseconds(kBusy).count()),
                static_cast<long long>(std::chrono::milliseconds(kDeadline).count()), kWorkers);
    std::printf("%-9s %4s  %-28s %s\n", "style", "N", "deadline fired at (ms)", "last answer at (ms)");
    for (const Style style : {Style::Blocking, Style::Awaiting}) {
        for (const int waiters : kWaiterCounts) {
            std::vector<Figures> runs;
            for (int r = 0; r < repetitions; ++r) runs.push_back(measure(runtime, style, waiters));
            std::printf("%-9s %4d ", style == Style::Blocking ? "blocking" : "awaiting", waiters);
            for (const auto& f : runs) std::printf(" %7.1f", f.deadline_ms);
            std::printf("   ");
            for (const auto& f : runs) std::printf(" %7.1f", f.last_answer_ms);
            std::printf("\n");
        }
    }
    runtime.shutdown();
}

}  // namespace
}  // namespace zavo

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The cases run on a thread of their own: the main thread runs the loop.
    std::thread cases([repetitions] {
        zavo::run_cases(repetitions);
        zavo::platform::gtk::quit_plain_loop();
    });
    zavo::platform::gtk::run_plain_loop();
    cases.join();
    return 0;
}
