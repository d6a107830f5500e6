/*
 * Copies the settings under their lock; fails when the lock gives nothing.
 */
#include "config/config_state.h"

namespace zavo {

Result<Config> config_value(ConfigState& state) {
    auto guard = state.config.lock();
    if (!guard) return fail("Settings unavailable");
    return Config(*guard);
}

}  // namespace zavo
