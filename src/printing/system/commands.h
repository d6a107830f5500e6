#pragma once
// The page command get_printers: the system's print queues for the settings
// screen, with the queue of the last successful print marked.
#include "config/config_state.h"
#include "core/command.h"

namespace zavo::printing {

// The row of get_printers; `config` (for the last printer) outlives it.
CommandTable system_printer_commands(ConfigState& config);

}  // namespace zavo::printing
