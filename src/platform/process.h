#pragma once
// The running process: its arguments and id, random bytes from the system,
// a thread with a chosen stack size, and starting the program again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zavo::platform {

// The program's arguments, program path first, as the kernel recorded them.
std::vector<std::string> program_arguments();

std::uint32_t process_id();

// Fills `out` from the system's random source; a source that fails falls
// back to std::random_device.
void random_bytes(std::span<unsigned char> out);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for
// it. The body must not throw; it owns its failures.
Result<void> run_with_stack(std::size_t stack_bytes, const char* thread_name, const std::function<void()>& body);

// Replaces the process with a new start of the running executable, with the
// given arguments (program path first). Returns only on failure.
Result<void> exec_self(const std::vector<std::string>& arguments);

}  // namespace zavo::platform
