#pragma once
// The rows of the command table. Each subsystem exports the rows of its own
// commands; the dispatcher concatenates the tables. A row names its command,
// whether it runs synchronously, its gate, and how a call's arguments are
// read and bound to the body. The dispatcher keeps the order every command
// shares: the arguments, then the gate, then the body.
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>
#include <vector>

#include "core/gates.h"
#include "platform/async/task.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace zavo {

// Results keep the member order of their types (the compact settings form).
using CommandResult = Result<nlohmann::ordered_json>;

// A body with its arguments already read. Synchronous bodies run and answer
// on the main thread; asynchronous ones run on the runtime.
using SyncBody = std::function<CommandResult()>;
using AsyncBody = std::function<async::Task<CommandResult>()>;

// Reads the call's arguments (failing with the argument-error text) and
// returns the body bound to them.
using PrepareSync = std::function<Result<SyncBody>(const platform::Call&)>;
using PrepareAsync = std::function<Result<AsyncBody>(const platform::Call&)>;

struct CommandRow {
    std::string_view name;
    Gate gate;
    std::variant<PrepareSync, PrepareAsync> prepare;

    bool synchronous() const { return prepare.index() == 0; }
};

using CommandTable = std::vector<CommandRow>;

inline CommandRow sync_command(std::string_view name, Gate gate, PrepareSync prepare) {
    return {name, gate, std::move(prepare)};
}
inline CommandRow async_command(std::string_view name, Gate gate, PrepareAsync prepare) {
    return {name, gate, std::move(prepare)};
}

// What a command body may reach besides its own subsystem's state: the shell
// (windows, events, the run loop) and the runtime's executor.
struct CommandContext {
    platform::Shell& shell;
    asio::any_io_executor executor;
};

}  // namespace zavo
