/*
 * Page commands for the windows, each checking the calling window with a gate before it acts:
 * crm_or_local for open_settings, is_fullscreen and toggle_fullscreen, and local alone for
 * quit_app. open_settings may first store the language the CRM page shows, then shows the settings
 * window.
 */
#include "lib/window_commands.h"

#include "lib/app_state.h"
#include "lib/args.h"
#include "lib/gates.h"
#include "lib/windows.h"

namespace zavo {
namespace {

// Any other code is not stored by open_settings, which still shows the settings window without an
// error.
bool known_locale(const std::string& locale) { return locale == "ru" || locale == "am" || locale == "en"; }

// Stores the language the CRM page shows as the application's language. The
// settings lock is held across the save, so no other save interleaves.
Result<void> store_locale(const std::string& locale) {
    AppState* state = app_state();
    if (!state) return fail("Settings unavailable");
    auto config = state->config.lock();
    if (!config) return fail("Settings unavailable");
    config->locale = locale;
    return config->save(state->config_path);
}

}  // namespace

Task<CommandResult> open_settings(platform::Call call) {
    Args args("open_settings", call.args);
    auto locale = args.optional<std::string>("locale", read_string);
    // A malformed locale argument fails before the gate is checked.
    if (!locale) co_return fail(locale.error());
    if (auto gate = gates::crm_or_local(*call.window); !gate) co_return fail(gate.error());
    if (locale.value() && known_locale(*locale.value())) {
        // A failed save stops here, so the settings window is not shown.
        if (auto stored = store_locale(*locale.value()); !stored) co_return fail(stored.error());
    }
    if (auto shown = show_settings(); !shown) co_return fail(shown.error());
    co_return nlohmann::ordered_json();
}

CommandResult is_fullscreen(const platform::Call& call) {
    ZAVO_TRY(gates::crm_or_local(*call.window));
    // Window `main` is found by its label; without it the command fails.
    platform::WindowPtr main = platform::shell()->window("main");
    if (!main) return fail("No main window");
    auto state = main->is_fullscreen();
    if (!state) return fail(state.error());
    return nlohmann::ordered_json(state.value());
}

CommandResult toggle_fullscreen(const platform::Call& call) {
    ZAVO_TRY(gates::crm_or_local(*call.window));
    auto state = set_fullscreen();
    if (!state) return fail(state.error());
    return nlohmann::ordered_json(state.value());
}

CommandResult quit_app(const platform::Call& call) {
    ZAVO_TRY(gates::local(*call.window));
    platform::shell()->exit(0);
    return nlohmann::ordered_json();
}

}  // namespace zavo
