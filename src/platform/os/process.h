#pragma once
// The running process: its arguments and id, random bytes from the system,
// its heap arenas, a thread with a chosen stack size, and starting the
// program again.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zavo::os {

// The program's arguments, program path first, as the kernel recorded them.
std::vector<std::string> program_arguments();

std::uint32_t process_id();

// Fills `out` from the system's random source; a source that fails falls
// back to std::random_device.
void random_bytes(std::span<unsigned char> out);

// Caps the C library's heap at `arenas` malloc arenas for the whole
// process. Call it first, before any thread starts: by default a thread
// that finds the arenas busy makes one of its own (up to eight per core),
// and each arena keeps its freed memory.
void limit_malloc_arenas(int arenas);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for
// it. The body must not throw; it owns its failures.
Result<void> run_with_stack(std::size_t stack_bytes, const char* thread_name, const std::function<void()>& body);

// Replaces the process with a new start of the running executable, with the
// given arguments (program path first). Returns only on failure.
Result<void> exec_self(const std::vector<std::string>& arguments);

// The running executable's path as the kernel recorded it at start. Read it
// early: once an update has moved the executable, the kernel's answer names
// the old file in its new place.
Result<std::filesystem::path> executable_path();

using Variables = std::vector<std::pair<std::string, std::string>>;

// Starts `program` with `arguments` (program path first) as a process of
// its own (its own process group, signals at their defaults), with
// `variables` set on top of our environment, and does not wait for it: the
// relaunch after an update.
Result<void> start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const Variables& variables = {});

// A program started as start_program starts it, which this process watches
// for a while: whether it has ended, and ending it. Left alone, it runs on.
class WatchedProgram {
public:
    static Result<WatchedProgram> start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                        const Variables& variables);

    // Whether it has ended (and then reaped).
    bool ended();
    // Ends it and every process of its group, and reaps it.
    void kill();

private:
    explicit WatchedProgram(pid_t pid) : pid_(pid) {}
    pid_t pid_;
    bool ended_ = false;
};

// Ends the process at once by SIGKILL, as a kill or a power cut would: no
// clean-up of any kind runs. The test build's fault hooks use it.
[[noreturn]] void kill_self();

}  // namespace zavo::os
