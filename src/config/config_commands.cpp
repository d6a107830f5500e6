#include "config/config_commands.h"

#include <fmt/format.h>

#include "config/crm_locale_script.h"
#include "core/args.h"
#include "core/clock.h"
#include "core/log_target.h"
#include "platform/log.h"

namespace zavo::config {
namespace {

constexpr std::string_view kUnavailable = "Settings unavailable";

nlohmann::ordered_json command_form(const Config& config) { return config::to_json(config); }

bool auto_printing(const Config& c) { return c.autoPrint || c.autoPrintReceipt; }

// The CRM page in window `main` learns the new language; a failure only logs.
void tell_crm_page(const Config& before, const Config& next, const std::function<platform::WindowPtr()>& main_window) {
    if (next.locale == before.locale) return;
    platform::WindowPtr main = main_window();
    if (!main) return;
    auto ran = main->eval(crm_locale_script(next.locale));
    if (!ran) log::warn(kAppLogTarget, "crm locale not applied: {}", ran.error());
}

// Launch at login follows `autostart`; an entry removed outside the
// application is made again while the setting stays on.
Result<void> follow_autostart(bool before, bool after, os::LaunchAtLogin& login) {
    if (!before && !after) return {};
    Result<void> changed;
    if (before && after) {
        auto enabled = login.is_enabled();
        if (enabled && enabled.value()) return {};
        changed = login.enable();
    } else {
        changed = after ? login.enable() : login.disable();
    }
    if (changed) return {};
    log::warn(kAppLogTarget, "autostart not changed: {}", changed.error());
    return fail(fmt::format("Printer settings are saved. Autostart could not be changed: {}", changed.error()));
}

}  // namespace

std::uint64_t auto_print_since(const Config& before, const Config& next, std::uint64_t now) {
    if (!auto_printing(next)) return 0;
    if (auto_printing(before)) return before.autoPrintSince;
    return now;
}

Result<Config> store_config(ConfigState& state, Config next, const std::function<platform::WindowPtr()>& main_window,
                            os::LaunchAtLogin& login) {
    // Only valid settings go any further.
    ZAVO_TRY(next.validate());
    Config before;
    {
        // The current settings; the lock stays held until the new ones are
        // saved and in their place, so two changes cannot interleave.
        auto current = state.config.lock();
        if (!current) return fail(std::string(kUnavailable));
        before = *current;
        // The device, not the page, decides since when auto-printing is on.
        next.autoPrintSince = auto_print_since(before, next, clock::now_ms());
        // A failed save changes nothing, on disk or in memory.
        ZAVO_TRY(next.save(state.path));
        // The new settings in memory.
        *current = next;
    }
    tell_crm_page(before, next, main_window);
    ZAVO_TRY(follow_autostart(before.autostart, next.autostart, login));
    // The settings as stored.
    return next;
}

Result<void> store_locale(ConfigState& state, const std::string& locale) {
    auto config = state.config.lock();
    if (!config) return fail(std::string(kUnavailable));
    config->locale = locale;
    return config->save(state.path);
}

CommandTable commands(ConfigState& state, const std::function<platform::WindowPtr()>& main_window,
                      os::LaunchAtLogin& login) {
    return {
        sync_command("get_config", Gate::Local,
                     [&state](const platform::Call&) -> Result<SyncBody> {
                         return SyncBody(
                             [&state]() -> CommandResult { return command_form(ZAVO_TRY(config_value(state))); });
                     }),
        sync_command("set_config", Gate::Local,
                     [&state, main_window, &login](const platform::Call& call) -> Result<SyncBody> {
                         auto next =
                             ZAVO_TRY(Args("set_config", call.args).required<Config>("config", Config::from_command));
                         return SyncBody([&state, main_window, &login, next = std::move(next)]() -> CommandResult {
                             return command_form(ZAVO_TRY(store_config(state, next, main_window, login)));
                         });
                     }),
    };
}

}  // namespace zavo::config
