#include "update/update_commands.h"

#include "update/relaunch.h"

namespace zavo::update {
namespace {

async::Task<CommandResult> run_check(UpdateContext& context) {
    auto found = co_await check_update(context);
    auto version = ZAVO_CO_TRY(std::move(found));
    co_return version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json();
}

// Answers only on failure: on success the application restarts.
async::Task<CommandResult> run_install(UpdateContext& context) {
    auto installed = co_await install_update(context);
    ZAVO_CO_TRY(std::move(installed));
    co_return nlohmann::ordered_json();
}

// {"version": the version that did not start} when this process is the
// previous version started again in its place, else null.
CommandResult update_notice() {
    const auto& version = version_not_started();
    if (!version) return nlohmann::ordered_json();
    return nlohmann::ordered_json{{"version", *version}};
}

PrepareAsync no_arguments(std::function<async::Task<CommandResult>()> body) {
    return [body = std::move(body)](const platform::Call&) -> Result<AsyncBody> { return AsyncBody(body); };
}

}  // namespace

CommandTable commands(UpdateContext& context) {
    return {
        async_command("check_update", Gate::Local, no_arguments([&context] { return run_check(context); })),
        async_command("install_update", Gate::Local, no_arguments([&context] { return run_install(context); })),
        sync_command("update_notice", Gate::Local,
                     [](const platform::Call&) -> Result<SyncBody> { return SyncBody(update_notice); }),
    };
}

}  // namespace zavo::update
