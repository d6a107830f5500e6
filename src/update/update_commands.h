#pragma once
// The commands check_update and install_update, both asynchronous, and
// update_notice, which tells the settings screen of a new version that did
// not start; all behind the `local` gate.
#include "core/command.h"
#include "update/service.h"

namespace zavo::update {

// The context outlives the table.
CommandTable commands(UpdateContext& context);

}  // namespace zavo::update
