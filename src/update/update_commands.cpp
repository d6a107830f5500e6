#include "update/update_commands.h"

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

PrepareAsync no_arguments(std::function<async::Task<CommandResult>()> body) {
    return [body = std::move(body)](const platform::Call&) -> Result<AsyncBody> { return AsyncBody(body); };
}

}  // namespace

CommandTable commands(UpdateContext& context) {
    return {
        async_command("check_update", Gate::Local, no_arguments([&context] { return run_check(context); })),
        async_command("install_update", Gate::Local, no_arguments([&context] { return run_install(context); })),
    };
}

}  // namespace zavo::update
