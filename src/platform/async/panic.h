#pragma once
// The failure rule. A violated internal invariant throws (Panic or any other
// exception). On the main thread nothing catches it but run_main, which
// writes one line to standard error and ends the process with status 101;
// inside a task only that task ends, with a line naming the task.
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zavo::async {

inline constexpr int kPanicExitStatus = 101;

// Thrown for a violated internal invariant.
class Panic : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Thrown into the awaiting code when a task body failed; what() is the
// line that was reported for it: task N panicked with message "..."
class TaskPanic : public Panic {
public:
    using Panic::Panic;
};

// Writes "thread 'main' panicked: <message>" to standard error and exits
// with status 101 without running static destructors.
[[noreturn]] void fatal(std::string_view message);

// Work that must still happen when the process ends through the failure rule,
// such as removing a file that would otherwise outlive the process. The
// clean-ups run at most once, on the failing thread, newest first; one that
// throws is skipped. Returns an id for remove_fatal_cleanup.
std::uint64_t add_fatal_cleanup(std::function<void()> cleanup);
void remove_fatal_cleanup(std::uint64_t id);

// Runs the fatal clean-ups and ends the process with status 101 without
// running static destructors. The failure line must already be written.
[[noreturn]] void exit_after_failure();

// The message an escaping exception carries: what() when it has one.
std::string panic_message(const std::exception_ptr& failure);

// A fresh task number (1, 2, ...), unique in the process.
std::uint64_t next_task_id();

// The line for a failed task, without newline: task N panicked with message "<what>"
std::string task_panic_line(std::uint64_t task_id, const std::exception_ptr& failure);

// Writes task_panic_line() to standard error.
void report_task_panic(std::uint64_t task_id, const std::exception_ptr& failure);

// Makes an exception that escapes anywhere else (a callback of a C library,
// a thread of our own) end the process the same way as on the main thread.
void install_terminate_handler();

// Top-level guard of the main thread: returns what `body` returns (0 for a
// void body); an escaping exception is fatal.
template <class F>
int run_main(F&& body) {
    install_terminate_handler();
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return 0;
        } else {
            return static_cast<int>(body());
        }
    } catch (...) {
        fatal(panic_message(std::current_exception()));
    }
}

// Runs one task body; on an exception reports it and returns false, so only
// that task ends.
template <class F>
bool run_task(std::uint64_t task_id, F&& body) {
    try {
        body();
        return true;
    } catch (...) {
        report_task_panic(task_id, std::current_exception());
        return false;
    }
}

}  // namespace zavo::async
