#pragma once
// Commands that move window `main` between the start page and the CRM, and
// that hand links to the system browser: open_crm, open_offline,
// open_support and open_external.
#include "core/command.h"
#include "lib/navigation.h"

namespace zavo {

// The rows; `open_url` hands a URL to the system browser.
CommandTable link_commands(const CommandContext& context, const Opener& open_url);

}  // namespace zavo
