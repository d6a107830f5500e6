#pragma once
// The command dispatcher: starts a page call by its command name, from the
// subsystems' tables concatenated. The arguments are read first, then the
// row's gate is checked, then the body runs: synchronous bodies run and
// answer on the main thread; asynchronous ones run as tasks on the runtime
// and answer when they complete, or fail.
#include "core/command.h"
#include "platform/async/task.h"
#include "platform/shell.h"

namespace zavo {

class Dispatcher {
public:
    explicit Dispatcher(asio::any_io_executor executor) : executor_(std::move(executor)) {}

    // Sets the table (main thread, before any page can call).
    void install(CommandTable table) { table_ = std::move(table); }
    const CommandTable& table() const { return table_; }

    // Handles a page call: false (and the call untouched) for an unknown name.
    bool dispatch(platform::Call&& call);

private:
    asio::any_io_executor executor_;
    CommandTable table_;
};

// The tables one after another; a name that appears twice is a programming
// error and throws.
CommandTable concat(std::vector<CommandTable> tables);

}  // namespace zavo
