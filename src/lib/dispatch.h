#pragma once
// The command dispatcher: starts a page call by its command name. Synchronous
// commands run and answer on the main thread; asynchronous ones run as tasks
// on the async runtime and answer when they complete.
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/runtime.h"
#include "platform/shell.h"

namespace zavo {

// Results keep the member order of their types (the compact settings form).
using CommandResult = Result<nlohmann::ordered_json>;
using SyncBody = std::function<CommandResult(const platform::Call&)>;
using AsyncBody = std::function<Task<CommandResult>(platform::Call)>;

struct Command {
    std::string_view name;
    std::variant<SyncBody, AsyncBody> body;
};

// The commands that have bodies in this build.
const std::vector<Command>& command_table();

// Handles a page call: false (and the call untouched) for an unknown name.
bool dispatch(platform::Call&& call);

}  // namespace zavo
