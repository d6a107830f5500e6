#pragma once
// Command bodies of the shell itself. Each starts with its window gate after
// reading its arguments.
#include "lib/dispatch.h"

namespace zavo {

CommandResult get_app_version(const platform::Call& call);

}  // namespace zavo
