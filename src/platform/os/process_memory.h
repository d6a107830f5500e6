#pragma once
// What the kernel says about the processes this one has started: which of
// them run a given program, and how much memory one of them holds.
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>

namespace zavo::os {

// The processes below this one (children of children included) whose
// command name is `name`; the kernel keeps the first 15 bytes of a
// program's name. Empty where there is no /proc.
std::set<int> descendants_named(std::string_view name);

// The proportional set size of process `pid`, in KiB: its own memory plus
// its share of what it maps together with others. None when it cannot be
// read (the process is gone, or not ours).
std::optional<std::uint64_t> pss_kib(int pid);

// Hands the heap's free pages back to the system. After a burst of large
// buffers freed at once (a receipt's raster and its message), the allocator
// would otherwise keep them for buffers that may never come.
void release_free_heap();

}  // namespace zavo::os
