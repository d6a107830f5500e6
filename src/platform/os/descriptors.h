#pragma once
// Open file descriptors of this process. Every descriptor the application
// opens is close-on-exec, so that the web processes and the programs it
// starts hold nothing of its own: not the log file, not the single-instance
// socket. This helps with libraries that open descriptors without the flag.
#include <cstdint>
#include <vector>

namespace zavo::os {

// The process's open descriptors, ascending.
std::vector<int> open_descriptors();

// Sets close-on-exec on every descriptor open now that is not in `before`
// (a result of open_descriptors()).
void close_on_exec_since(const std::vector<int>& before);

// Raises the soft limit of open descriptors to the hard limit, as desktop
// programs do: the usual soft limit of 1,024 is shared by the web views,
// the printer scan and print jobs, and running out fails them all alike.
// Returns the soft limit in force afterwards.
std::uint64_t raise_descriptor_limit();

}  // namespace zavo::os
