#pragma once
// The settings commands: get_config reads the whole settings, set_config
// replaces them, stamps when auto-printing was switched on, saves the file,
// passes a new language to the CRM page and brings launch at login in line.
#include <functional>

#include "config/config.h"
#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "platform/autostart.h"
#include "platform/shell.h"

namespace zavo {

CommandResult get_config(const platform::Call& call);
CommandResult set_config(const platform::Call& call);

// The body of set_config after its argument and gate. The settings lock is
// held from reading the current settings until the new ones are stored, the
// save included, so a concurrent open_settings neither interleaves its save
// nor loses its language. `main_window` finds window `main` (null: none).
Result<Config> store_config(AppState& state, Config next, const std::function<platform::WindowPtr()>& main_window,
                            LaunchAtLogin& login);

// The time auto-printing has been on in `next`, given the settings before.
std::uint64_t auto_print_since(const Config& before, const Config& next, std::uint64_t now);

}  // namespace zavo
