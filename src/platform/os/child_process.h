#pragma once
// Running a system tool and collecting what it says: started by absolute
// path without a shell, every argument passed as it is, our descriptors
// closed in the child, bounded in time and in output, and always reaped.
// Blocks the calling thread: call it on the blocking pool only.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zavo::os {

struct ToolRun {
    std::string program;                 // absolute path
    std::vector<std::string> arguments;  // after the program name
    // Variables set (or replaced) on top of the inherited environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Written to the tool's standard input, which is then closed; without
    // it the tool reads /dev/null.
    std::optional<std::string> input;
    bool capture_output = true;  // false: standard output and error go to /dev/null
    std::chrono::milliseconds time_limit{60'000};
    std::size_t output_limit = std::size_t{4} * 1024 * 1024;  // per stream; more is dropped
};

struct ToolOutcome {
    bool exited = false;   // ended by exit(); false when killed by a signal
    int exit_status = -1;  // the exit status when `exited`
    bool timed_out = false;
    std::string out;
    std::string err;

    bool succeeded() const { return exited && exit_status == 0 && !timed_out; }
};

// Fails only when the tool could not be started (the system's text). A tool
// still running at `time_limit` is killed with its process group and
// reported with `timed_out`.
Result<ToolOutcome> run_tool(const ToolRun& run);

}  // namespace zavo::os
