#pragma once
// The setup hook: runs once, on the main thread, when the run loop is ready.
#include <memory>
#include <string>

#include "lib/app_services.h"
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

// What setup builds. The services work on the state, so they are declared
// after it and go first.
struct Application {
    std::unique_ptr<AppState> state;
    std::unique_ptr<AppServices> services;
};

// Loads the state, builds the services over it, gives the dispatcher its
// commands, builds the menu and the tray, starts the auto-update task and
// opens window `main`. The caller keeps the application as long as the run
// loop runs.
Result<Application> run_setup(const SetupContext& context);

// Every command of the application, from the subsystems' tables. The shell,
// the state and the services outlive the table.
CommandTable application_commands(platform::Shell& shell, AppState& state, AppServices& services,
                                  os::LaunchAtLogin& login, const asio::any_io_executor& executor);

// The native info the bridge script carries: {"platform":…,"version":…}.
std::string native_info();

}  // namespace zavo
