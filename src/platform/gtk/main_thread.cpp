#include "platform/gtk/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cassert>
#include <thread>
#include <utility>

#include "platform/async/runtime.h"

namespace zavo::platform::gtk {
namespace {
std::thread::id g_main_thread;
std::atomic<bool> g_loop_alive{false};
GMainLoop* g_plain_loop = nullptr;  // touched on the main thread only

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}

void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }
void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }
bool loop_alive() { return g_loop_alive.load(); }
void set_loop_alive(bool alive) { g_loop_alive.store(alive); }

void expect_may_block_on_main() {
    // A worker blocked here stalls every timer and task queued behind it for
    // as long as the main loop is busy.
    assert(!async::on_runtime_worker() &&
           "run_on_main blocks a runtime worker: co_await async::on_main_loop (platform/async/main_loop.h) instead");
}

void post_to_main(std::function<void()> fn) {
    // An idle source runs later even when posted from the main thread itself.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), drop_posted);
}

void run_plain_loop() {
    mark_main_thread();
    g_plain_loop = g_main_loop_new(nullptr, FALSE);
    set_loop_alive(true);
    g_main_loop_run(g_plain_loop);
    set_loop_alive(false);
    // As the shell does: answer whoever posted before the loop ended.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_loop_unref(std::exchange(g_plain_loop, nullptr));
}

void quit_plain_loop() {
    // Posted rather than called: a quit before the loop runs would be lost.
    post_to_main([] {
        if (g_plain_loop) g_main_loop_quit(g_plain_loop);
    });
}

}  // namespace zavo::platform::gtk
