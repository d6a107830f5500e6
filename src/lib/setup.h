#pragma once
// The setup hook: runs once, on the main thread, when the run loop is ready.
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/shell.h"

namespace zavo {

class WindowStateService;

Result<void> run_setup(platform::Shell& shell, WindowStateService& window_state);

// "last-printer": trimmed, at most its first 300 characters; empty when it
// cannot be read.
std::string read_last_printer(const std::string& path);

// The native info the bridge script carries: {"platform":…,"version":…}.
std::string native_info();

}  // namespace zavo
