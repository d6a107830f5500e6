// The setup hook: the state, the services over it, the commands over both,
// then the menu, the tray, the auto-update task and window `main`.
#include "lib/setup.h"

#include <nlohmann/json.hpp>

#include "attempts/attempt_commands.h"
#include "config/config_commands.h"
#include "config/last_printer.h"
#include "core/log_target.h"
#include "deployment.h"
#include "discovery/scan_command.h"
#include "lib/app_commands.h"
#include "lib/bridge_script.h"
#include "lib/browser_args.h"
#include "lib/link_commands.h"
#include "lib/menu.h"
#include "lib/navigation.h"
#include "lib/test_render_actions.h"
#include "lib/window_state_service.h"
#include "lib/windows.h"
#include "manifest/identity.h"
#include "platform/log.h"
#include "platform/os/opener.h"
#include "platform/os/paths.h"
#include "printing/print_commands.h"
#include "printing/receipt_commands.h"
#include "printing/system/commands.h"
#include "update/update_commands.h"

namespace zavo {
namespace {

#if defined(__APPLE__)
constexpr std::string_view kPlatformName = "macos";
#else
constexpr std::string_view kPlatformName = "linux";
#endif

platform::WindowOptions main_window_options(platform::Shell& shell, std::string init_script) {
    platform::WindowOptions options;
    options.label = std::string(deployment::kMainWindow);
    options.url = std::string(deployment::kStartPage);
    options.title = std::string(deployment::kProductName);
    options.inner_size = platform::Size{1280, 850};
    options.min_inner_size = platform::Size{600, 400};
    options.dark_theme = true;
    options.background = 0x212121;
    options.background_throttling = false;
    options.browser_args = std::string(kBrowserArgs);
    options.init_script = std::move(init_script);
    // Receipts then find their own process warm, and start-up is not slowed.
    options.warm_pool_after_load = std::string(kReceiptPool);
    attach_main_rules(options, app_handle(shell));
    options.menu_bar = true;
    options.reload_when_web_process_ends = true;
    return options;
}

// With close to tray on, closing window `main` hides it instead.
bool allow_main_close(platform::Shell& shell, WindowStateService& window_state, ConfigState& config) {
    window_state.capture();
    auto settings = config_value(config);
    if (!settings || !settings->closeToTray) return true;
    if (auto main = shell.window(std::string(deployment::kMainWindow))) (void)main->hide();
    return false;
}

}  // namespace

CommandTable application_commands(platform::Shell& shell, AppState& state, AppServices& services,
                                  os::LaunchAtLogin& login, const asio::any_io_executor& executor) {
    const CommandContext context{shell, executor};
    auto main_window = [&shell] { return shell.window(std::string(deployment::kMainWindow)); };
    return concat({
        app_commands(context, state.config),
        config::commands(state.config, main_window, login),
        attempts::commands(state.attempts),
        printing::commands(services.print),
        link_commands(context, os::open_url),
        printing::system_printer_commands(state.config),
        update::commands(services.update.context),
        printing::receipt_commands(state.render),
        discovery::commands(state.config),
    });
}

std::string native_info() {
    return nlohmann::ordered_json{{"platform", kPlatformName}, {"version", manifest::identity().version}}.dump();
}

Result<Application> run_setup(const SetupContext& context) {
    platform::Shell& shell = context.shell;
    // The configuration directory.
    const auto dir = ZAVO_TRY(os::config_dir(deployment::kIdentifier));
    context.window_state.set_directory(dir);

    // Settings and records from the configuration directory; a missing
    // file gives the defaults. The last printer is read here.
    std::filesystem::path settings_path = dir / "settings.json";
    ConfigState::Init config{settings_path, Config::load(settings_path),
                             config::read_last_printer(dir / config::kLastPrinterFile)};
    Journal journal = Journal::load(dir / "print-journal.json");
    std::string device_id = journal::device_id(dir / "device-id");
    Attempts attempts = Attempts::load(dir / "auto-print-attempts.json");

    // The one shared state.
    auto state =
        std::make_unique<AppState>(std::move(config), std::move(journal), std::move(device_id), std::move(attempts));
    state->render.window_options = receipt_window_options;
    // The services over it, and the commands over both.
    auto services = std::make_unique<AppServices>(shell, *state);
    context.dispatcher.install(application_commands(shell, *state, *services, context.login, context.executor));
#ifdef ZAVO_TEST_HOOKS
    add_render_test_actions(shell, state->render, context.executor);
#endif

    // The menu and the tray, in the saved language.
    auto settings = config_value(state->config);
    ZAVO_TRY(install_menu_and_tray(shell, settings ? settings->locale : std::string()));

    // The start line.
    log::info(kAppLogTarget, "ZAVO CRM {} started", manifest::identity().version);

    // The auto-update task.
    update::spawn_auto_update(services->update, context.executor);

    // Window `main` with the bridge script, at its saved size and
    // place. Its page starts loading at once, but the window shows
    // only once maximized: shown first, it was resized twice more
    // while the page loaded.
    auto options = main_window_options(shell, bridge_script(native_info()));
    auto monitor = shell.primary_monitor();
    context.window_state.apply(options, shell.monitor_areas(), monitor ? monitor->scale : 1);
    options.visible = false;
    auto main = ZAVO_TRY(shell.create_window(std::move(options)));
    context.window_state.track(main);

    // Maximized; a failure is ignored.
    (void)main->maximize();
    (void)main->show();

    // The close handler.
    main->on_close_requested([&shell, &window_state = context.window_state, &config = state->config] {
        return allow_main_close(shell, window_state, config);
    });
    return Application{std::move(state), std::move(services)};
}

}  // namespace zavo
