/*
 * Builds the command rows of the application itself: each row names a command, its window gate,
 * and a prepare step that reads the call's arguments and returns the body to run. Synchronous
 * bodies answer at once. open_settings is asynchronous: it stores a locale, then shows the
 * settings window through the main loop. The rows capture the shell and the config state by
 * reference, so both must outlive the table.
 */
#include "lib/app_commands.h"

#include "config/config_commands.h"
#include "core/args.h"
#include "deployment.h"
#include "lib/windows.h"
#include "manifest/identity.h"
#include "platform/async/main_loop.h"

namespace zavo {
namespace {

// Bodies that need nothing from the call's arguments.
PrepareSync no_arguments(SyncBody body) {
    // The body is copied out on each call, so one row serves any number of calls; the call itself
    // is not read.
    return [body = std::move(body)](const platform::Call&) -> Result<SyncBody> { return body; };
}

CommandResult is_fullscreen(platform::Shell& shell) {
    platform::WindowPtr main = shell.window(std::string(deployment::kMainWindow));
    if (!main) return fail("No main window");
    return nlohmann::ordered_json(ZAVO_TRY(main->is_fullscreen()));
}

// The language the CRM page shows becomes the application's; then the
// settings window is made or brought forward on the main loop.
async::Task<CommandResult> open_settings(platform::Shell& shell, ConfigState& config,
                                         std::optional<std::string> locale) {
    // A locale that config::is_locale rejects is skipped without error; a failing store ends the
    // command before any window is shown.
    if (locale && config::is_locale(*locale)) ZAVO_CO_TRY(config::store_locale(config, *locale));
    // Named before it is awaited (GCC 12 and temporaries in co_await).
    auto show = async::on_main_loop(shell, [&shell] { return show_settings(shell); });
    auto shown = co_await std::move(show);
    ZAVO_CO_TRY(std::move(shown));
    co_return nlohmann::ordered_json();
}

}  // namespace

CommandTable app_commands(const CommandContext& context, ConfigState& config) {
    platform::Shell& shell = context.shell;
    return {
        sync_command("get_app_version", Gate::CrmOrLocal,
                     no_arguments([] { return CommandResult(nlohmann::ordered_json(manifest::identity().version)); })),
        sync_command("quit_app", Gate::Local, no_arguments([&shell] {
                         shell.exit(0);
                         return CommandResult(nlohmann::ordered_json());
                     })),
        async_command("open_settings", Gate::CrmOrLocal,
                      [&shell, &config](const platform::Call& call) -> Result<AsyncBody> {
                          // A malformed locale fails here, in the prepare step, before the row's
                          // gate is checked or any body runs.
                          auto locale =
                              ZAVO_TRY(Args("open_settings", call.args).optional<std::string>("locale", read_string));
                          return AsyncBody([&shell, &config, locale] { return open_settings(shell, config, locale); });
                      }),
        sync_command("is_fullscreen", Gate::CrmOrLocal, no_arguments([&shell] { return is_fullscreen(shell); })),
        sync_command("toggle_fullscreen", Gate::CrmOrLocal, no_arguments([&shell]() -> CommandResult {
                         return nlohmann::ordered_json(ZAVO_TRY(set_fullscreen(shell)));
                     })),
    };
}

}  // namespace zavo
