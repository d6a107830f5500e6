#pragma once
// The administrator's replace step on Linux: pkexec runs a fixed shell
// program whose paths arrive as positional arguments, never spliced into
// the program text, so a path cannot inject a command.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/result.h"

namespace zavo::update {

inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// The tool run: pkexec, /bin/sh -c <fixed program> <name> installed unpacked.
// The program keeps the previous folder until the new one is in place and
// puts it back when the move fails.
platform::ToolRun elevated_replace_run(const std::filesystem::path& installed, const std::filesystem::path& unpacked);

// Runs it and waits (blocking); fails when the tool fails or is cancelled.
Result<void> elevated_replace(const std::filesystem::path& installed, const std::filesystem::path& unpacked);

// The first "touch" on the program search path, run on `path`; the result is ignored.
void touch(const std::filesystem::path& path);

}  // namespace zavo::update
