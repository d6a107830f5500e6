/*
 * Keeps the single AppState for the process and hands out copies of its configuration.
 */
#include "lib/app_state.h"

namespace zavo {
namespace {
std::unique_ptr<AppState> g_state;
}

AppState::AppState(std::filesystem::path config_path_, Config config_, Journal journal_, std::string device_id_,
                   std::string last_printer_, Attempts attempts_)
    : config_path(std::move(config_path_)),
      config(std::move(config_)),
      journal(std::move(journal_)),
      device_id(std::move(device_id_)),
      last_printer(std::move(last_printer_)),
      attempts(std::move(attempts_)) {}

AppState* app_state() { return g_state.get(); }

// Replaces and destroys any earlier state; app_state() returns null until this has been called.
void manage_state(std::unique_ptr<AppState> state) { g_state = std::move(state); }

Result<Config> config_value(AppState& state) {
    auto guard = state.config.lock();
    if (!guard) return fail("Settings unavailable");
    // The copy is taken while the lock is held, so the caller keeps it after the lock is released.
    return Config(*guard);
}

}  // namespace zavo
