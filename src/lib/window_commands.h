#pragma once
// Page commands for the windows: open_settings, is_fullscreen,
// toggle_fullscreen and quit_app.
#include "lib/dispatch.h"

namespace zavo {

Task<CommandResult> open_settings(platform::Call call);
CommandResult is_fullscreen(const platform::Call& call);
CommandResult toggle_fullscreen(const platform::Call& call);
CommandResult quit_app(const platform::Call& call);

}  // namespace zavo
