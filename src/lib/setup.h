#pragma once
// The setup hook: runs once, on the main thread, when the run loop is ready.
#include <memory>
#include <string>

#include "lib/app_state.h"
#include "lib/dispatch.h"
#include "platform/os/autostart.h"
#include "platform/result.h"
#include "platform/shell.h"

namespace zavo {

class WindowStateService;

// What setup needs of the running application.
struct SetupContext {
    platform::Shell& shell;
    WindowStateService& window_state;
    Dispatcher& dispatcher;
    os::LaunchAtLogin& login;
    asio::any_io_executor executor;  // where asynchronous commands run
};

// Loads the state, gives the dispatcher its commands, builds the menu and
// the tray and opens window `main`. The caller keeps the state alive as
// long as the run loop runs.
Result<std::unique_ptr<AppState>> run_setup(const SetupContext& context);

// Every command of the application, from the subsystems' tables. The shell,
// the state and the service outlive the table.
CommandTable application_commands(platform::Shell& shell, AppState& state, os::LaunchAtLogin& login,
                                  const asio::any_io_executor& executor);

// The native info the bridge script carries: {"platform":…,"version":…}.
std::string native_info();

}  // namespace zavo
