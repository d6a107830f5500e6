/*
 * Wires the print and self-update services to the shell and the shared AppState. The update reads
 * its built-in settings from the manifest and runs its work through the shell's main loop. It is
 * held back while print jobs are active.
 */
#include "lib/app_services.h"

#include "manifest/identity.h"
#include "manifest/updater.h"
#include "printing/render.h"

namespace zavo {
namespace {

update::BuiltInSettings built_in_update() {
    const manifest::UpdaterSettings updater = manifest::updater_settings();
    const manifest::Identity identity = manifest::identity();
    // Only the first updater endpoint is used; with none, the endpoint is an empty string.
    return {
        .endpoint = updater.endpoints.empty() ? std::string() : updater.endpoints.front(),
        .pubkey = updater.pubkey,
        .require_signed_version = updater.require_signed_version,
        .version = identity.version,
        .package_name = identity.package_name,
    };
}

}  // namespace

void ShellUpdateHost::post(std::function<void()> work) { shell_.post(std::move(work)); }

void ShellUpdateHost::request_restart() {
    // The restart is requested before exit(0) ends the run loop.
    shell_.request_restart();
    shell_.exit(0);
}

// update_host is declared before update, so it is already built when update takes it as its host.
AppServices::AppServices(platform::Shell& shell, AppState& state)
    : print{.config = state.config,
            .journal = state.journal,
            .attempts = state.attempts,
            .device_id = state.device_id,
            .state = state.printing,
            .render = printing::receipt_renderer(shell, state.render)},
      update_host(shell),
      // No update installs while a print job is accepted and not yet done.
      update(update_host, state.update, built_in_update(), update::settings_events(shell),
             [&printing = state.printing] { return printing.active_print_jobs.load() > 0; }) {}

}  // namespace zavo
