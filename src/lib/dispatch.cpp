#include "lib/dispatch.h"

#include "lib/attempt_commands.h"
#include "lib/commands.h"
#include "lib/settings_commands.h"
#include "lib/link_commands.h"
#include "lib/window_commands.h"

namespace zavo {
namespace {

// Parameters, not lambda captures: they live in the coroutine frame. The
// body's task is named before it is awaited: GCC 12 may destroy temporaries
// made inside a co_await expression twice.
Task<void> run_async(AsyncBody body, platform::Call call) {
    auto respond = call.respond;
    auto task = body(std::move(call));
    CommandResult result = co_await std::move(task);
    respond(std::move(result));
}

}  // namespace

const std::vector<Command>& command_table() {
    static const std::vector<Command> table = {
        {"get_app_version", SyncBody(get_app_version)},
        {"quit_app", SyncBody(quit_app)},
        {"get_config", SyncBody(get_config)},
        {"set_config", SyncBody(set_config)},
        {"auto_print_note", SyncBody(auto_print_note)},
        {"auto_print_attempts", SyncBody(auto_print_attempts)},
        {"open_crm", AsyncBody(open_crm)},
        {"open_offline", SyncBody(open_offline)},
        {"open_support", SyncBody(open_support)},
        {"open_external", SyncBody(open_external)},
        {"is_fullscreen", SyncBody(is_fullscreen)},
        {"toggle_fullscreen", SyncBody(toggle_fullscreen)},
        {"open_settings", AsyncBody(open_settings)},
    };
    return table;
}

bool dispatch(platform::Call&& call) {
    for (const Command& command : command_table()) {
        if (command.name != call.command) continue;
        if (const auto* sync = std::get_if<SyncBody>(&command.body)) {
            call.respond((*sync)(call));
        } else {
            const AsyncBody& body = std::get<AsyncBody>(command.body);
            Runtime::instance().spawn(run_async(body, std::move(call)));
        }
        return true;
    }
    return false;
}

}  // namespace zavo
