#pragma once
// The settings commands: get_config reads the whole settings, set_config
// replaces them, stamps when auto-printing was switched on, saves the file,
// passes a new language to the CRM page and brings launch at login in line.
#include <functional>
#include <string>

#include "config/config.h"
#include "config/config_state.h"
#include "core/command.h"
#include "platform/os/autostart.h"
#include "platform/shell.h"

namespace zavo::config {

// The rows of get_config and set_config. `main_window` finds window `main`
// (null: none); the state and the service outlive the table.
CommandTable commands(ConfigState& state, const std::function<platform::WindowPtr()>& main_window,
                      os::LaunchAtLogin& login);

// The body of set_config after its argument and gate. The settings lock is
// held from reading the current settings until the new ones are stored, the
// save included, so a concurrent store_locale neither interleaves its save
// nor loses its language.
Result<Config> store_config(ConfigState& state, Config next, const std::function<platform::WindowPtr()>& main_window,
                            os::LaunchAtLogin& login);

// Stores the language the CRM page shows as the application's language
// (open_settings), under the same lock.
Result<void> store_locale(ConfigState& state, const std::string& locale);

// The time auto-printing has been on in `next`, given the settings before.
std::uint64_t auto_print_since(const Config& before, const Config& next, std::uint64_t now);

}  // namespace zavo::config
