#pragma once
// The administrator's step on Linux: pkexec runs a fixed shell program
// whose paths arrive as positional arguments, never spliced into the
// program text, so a path cannot inject a command. It runs on the blocking
// pool like the rest of the installation: the windows stay responsive while
// the system's prompt is open.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/child_process.h"
#include "platform/result.h"
#include "update/install.h"

namespace zavo::update {

inline constexpr std::string_view kPkexec = "/usr/bin/pkexec";

// The tool run: <pkexec> /bin/sh -c <fixed program> <name> installed
// unpacked plan. The program finishes or undoes what a killed run left,
// copies the unpacked files into a staging folder beside the installed
// ones, keeps the old files there by hard links, gives the new files the
// owner and mode of what they replace (the folder's owner for new ones),
// renames them in by the plan, the program last, and undoes everything when
// a step fails.
os::ToolRun elevated_install_run(const std::string& pkexec, const ElevatedInstall& install);

// Runs it and waits (blocking); fails when the tool fails or is cancelled.
Result<void> elevated_install(const std::string& pkexec, const ElevatedInstall& install);

// The first "touch" on the program search path, run on `path`; the result is ignored.
void touch(const std::filesystem::path& path);

}  // namespace zavo::update
