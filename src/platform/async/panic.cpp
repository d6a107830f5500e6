/*
 * Failure reporting and process exit. Each report writes one line to stderr after flushing stdout.
 * fatal and on_terminate end the process through exit_after_failure. That function runs the
 * registered fatal clean-ups once, newest first, and then calls _Exit with kPanicExitStatus, which
 * skips static destructors. add_fatal_cleanup and remove_fatal_cleanup manage that list by id, and
 * next_task_id and task_panic_line number and describe failed tasks.
 */
#include "platform/async/panic.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zavo::async {
namespace {

// Captured when this file's statics are initialized; on_terminate compares against it to name the
// thread "main".
const std::thread::id main_thread = std::this_thread::get_id();

struct FatalCleanups {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> entries;
    std::atomic<bool> ran{false};
};

// Never destroyed: a failure may end the process while statics are torn down.
FatalCleanups& fatal_cleanups() {
    static auto* cleanups = new FatalCleanups;
    return *cleanups;
}

void run_fatal_cleanups() {
    FatalCleanups& cleanups = fatal_cleanups();
    // A second failure (inside a clean-up, or on another thread) does not run them again.
    if (cleanups.ran.exchange(true)) return;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> entries;
    {
        std::lock_guard lock(cleanups.mutex);
        // The copy is taken under the lock and run without it, so a clean-up may call
        // add_fatal_cleanup or remove_fatal_cleanup without deadlocking.
        entries = cleanups.entries;
    }
    // Reverse order: the clean-up registered last runs first.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        try {
            // Exceptions are swallowed so one failing clean-up neither stops the rest nor reaches
            // the terminate handler.
            it->second();
        } catch (...) {
        }
    }
}

void write_line(const std::string& line) {
    // stdout is flushed first so output written earlier appears before the failure line.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
    const std::exception_ptr failure = std::current_exception();
    // current_exception is null when terminate is called with no exception active.
    const std::string message = failure ? panic_message(failure) : "terminate called without an exception";
    const bool on_main = std::this_thread::get_id() == main_thread;
    write_line(fmt::format("thread '{}' panicked: {}", on_main ? "main" : "<unnamed>", message));
    exit_after_failure();
}

}  // namespace

void fatal(std::string_view message) {
    write_line(fmt::format("thread 'main' panicked: {}", message));
    exit_after_failure();
}

std::uint64_t add_fatal_cleanup(std::function<void()> cleanup) {
    FatalCleanups& cleanups = fatal_cleanups();
    std::lock_guard lock(cleanups.mutex);
    // Ids start at 1 and are never reused, so removing an id that is already gone removes nothing.
    const std::uint64_t id = cleanups.next_id++;
    cleanups.entries.emplace_back(id, std::move(cleanup));
    return id;
}

void remove_fatal_cleanup(std::uint64_t id) {
    FatalCleanups& cleanups = fatal_cleanups();
    std::lock_guard lock(cleanups.mutex);
    std::erase_if(cleanups.entries, [id](const auto& entry) { return entry.first == id; });
}

void exit_after_failure() {
    run_fatal_cleanups();
    // Other threads may still run; static destructors must not race them.
    std::_Exit(kPanicExitStatus);
}

std::string panic_message(const std::exception_ptr& failure) {
    try {
        // A null pointer throws nothing here and falls through to "unknown exception".
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

std::uint64_t next_task_id() {
    static std::atomic<std::uint64_t> next{1};
    // fetch_add returns the value before the increment, so the first id is 1, and the atomic gives
    // each thread a distinct id.
    return next.fetch_add(1);
}

std::string task_panic_line(std::uint64_t task_id, const std::exception_ptr& failure) {
    return fmt::format("task {} panicked with message \"{}\"", task_id, panic_message(failure));
}

void report_task_panic(std::uint64_t task_id, const std::exception_ptr& failure) {
    write_line(task_panic_line(task_id, failure));
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace zavo::async
