#pragma once
// Starting a program: the one place that calls posix_spawn. Running a tool
// and reading its output, opening a URL and starting the next version of
// this program all start their children here.
#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace zavo::os {

// A standard stream of the child: one of these, or a descriptor of ours
// that becomes the child's stream.
inline constexpr int kInheritStream = -1;  // the child shares ours
inline constexpr int kNullStream = -2;     // /dev/null

struct SpawnRequest {
    std::string program;                                  // the file to run
    std::vector<std::string> argv;                        // argv[0] included
    std::optional<std::vector<std::string>> environment;  // "NAME=value" each; none: ours
    int in = kInheritStream;
    int out = kInheritStream;
    int err = kInheritStream;
    // A process group of its own; otherwise the child keeps ours.
    bool own_group = false;
    // Every child starts with an empty signal mask and default handling of
    // these signals (of every signal when empty): it keeps nothing of how
    // this process holds its signals (the main thread blocks the terminal's).
    std::vector<int> default_signals;
};

// Our environment with `overrides` set (or replaced), "NAME=value" each.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& overrides);

// The child's process id, or the error text of a failed start (glibc
// waits for the child's exec, so a missing program fails here).
Result<pid_t> spawn_process(const SpawnRequest& request);

}  // namespace zavo::os
