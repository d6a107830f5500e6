#pragma once
// The commands of the application itself: get_app_version, quit_app,
// open_settings, is_fullscreen and toggle_fullscreen.
#include "config/config_state.h"
#include "core/command.h"

namespace zavo {

// The rows; the context's shell and `config` outlive the table.
CommandTable app_commands(const CommandContext& context, ConfigState& config);

}  // namespace zavo
