/*
 * Reports fatal failures on stderr as one "thread ... panicked" line and ends the process with
 * kPanicExitStatus through std::_Exit, which skips static destructors and atexit handlers.
 * install_terminate_handler sends std::terminate into the same path, and panic_message turns any
 * exception_ptr into text. Failed tasks get their own line, which names an id from next_task_id.
 */
#include "platform/panic.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zavo {
namespace {

// Captured during static initialization, so it holds the id of the thread that initializes
// statics.
const std::thread::id main_thread = std::this_thread::get_id();

void write_line(const std::string& line) {
    // Flushes stdout first, so that its buffered output comes before the panic line when both
    // streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

[[noreturn]] void on_terminate() {
    const std::exception_ptr failure = std::current_exception();
    const std::string message = failure ? panic_message(failure) : "terminate called without an exception";
    const bool on_main = std::this_thread::get_id() == main_thread;
    write_line(fmt::format("thread '{}' panicked: {}", on_main ? "main" : "<unnamed>", message));
    std::_Exit(kPanicExitStatus);
}

}  // namespace

void fatal(std::string_view message) {
    write_line(fmt::format("thread 'main' panicked: {}", message));
    // Other threads may still run; static destructors must not race them.
    std::_Exit(kPanicExitStatus);
}

std::string panic_message(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown exception";
}

std::uint64_t next_task_id() {
    static std::atomic<std::uint64_t> next{1};
    // Starts at 1, and fetch_add returns the value before the increment, so ids run 1, 2, 3 across
    // threads without repeats.
    return next.fetch_add(1);
}

std::string task_panic_line(std::uint64_t task_id, const std::exception_ptr& failure) {
    return fmt::format("task {} panicked with message \"{}\"", task_id, panic_message(failure));
}

void report_task_panic(std::uint64_t task_id, const std::exception_ptr& failure) {
    write_line(task_panic_line(task_id, failure));
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

}  // namespace zavo
