#include "update/service.h"

#include "core/log_target.h"
#include "platform/log.h"
#include "update/printable.h"

namespace zavo::update {
namespace {

constexpr std::string_view kSettingsWindow = "settings";

// Clears the running flag on every way out of a check that started.
struct CheckFlag {
    std::atomic<bool>& flag;
    ~CheckFlag() { flag.exchange(false); }
};

// Holds the installing flag; released unless the restart has begun.
struct InstallFlag {
    std::atomic<bool>& flag;
    bool held = false;
    ~InstallFlag() {
        if (held) flag.store(false);
    }
};

}  // namespace

EventSink settings_events(platform::Shell& shell) {
    return [&shell](const nlohmann::ordered_json& payload) {
        if (shell.window(std::string(kSettingsWindow))) shell.emit("update-status", payload);
    };
}

nlohmann::ordered_json update_status(std::string_view state, const std::optional<std::string>& version,
                                     std::optional<double> percent) {
    nlohmann::ordered_json payload;
    payload["state"] = state;
    payload["version"] = version ? nlohmann::ordered_json(*version) : nlohmann::ordered_json();
    payload["percent"] = percent ? nlohmann::ordered_json(*percent) : nlohmann::ordered_json();
    return payload;
}

async::Task<Result<std::optional<std::string>>> find_update(UpdateContext& context) {
    // One exchange decides which of two simultaneous checks runs.
    if (context.state.check_running.exchange(true)) co_return fail(std::string(kCheckRunningText));
    CheckFlag clear{context.state.check_running};
    context.events(update_status("checking", std::nullopt, std::nullopt));
    auto checked = co_await context.updater.check();
    if (!checked) {
        // A settings window that showed "checking" learns that the check
        // ended; the error itself goes to whoever asked for the check.
        context.events(update_status("failed", std::nullopt, std::nullopt));
        co_return fail(checked.error());
    }
    auto found = std::move(checked).value();
    // The slot takes the result, also when it is nothing.
    std::optional<std::string> version;
    if (found) version = found->version;
    {
        auto pending = context.state.pending.lock();
        if (!pending) co_return fail(std::string(kUnavailableText));
        *pending = std::move(found);
    }
    context.events(update_status(version ? "available" : "up-to-date", version, std::nullopt));
    co_return version;
}

async::Task<Result<std::string>> download_update(UpdateContext& context, const UpdateRecord& record) {
    const std::string version = record.version;
    std::uint64_t total = 0;
    auto& events = context.events;
    BlockSeen seen = [&total, &events, version](std::size_t block, std::optional<std::uint64_t> announced) {
        total += block;
        std::optional<double> percent;
        if (announced) percent = static_cast<double>(total) * 100.0 / static_cast<double>(*announced);
        events(update_status("downloading", version, percent));
    };
    auto downloaded = co_await context.updater.download(record, std::move(seen));
    // The last percentage shown must not stay as if the download went on.
    if (!downloaded) events(update_status("failed", version, std::nullopt));
    co_return downloaded;
}

async::Task<Result<void>> install_and_restart(UpdateContext& context, const UpdateRecord& record, std::string package) {
    if (context.state.installing.exchange(true)) co_return fail(std::string(kInstallingText));
    InstallFlag flag{context.state.installing, true};
    log::info(kAppLogTarget, "installing update {}", printable(record.version));
    auto installed = co_await context.updater.install(record, std::move(package));
    ZAVO_CO_TRY(std::move(installed));
    flag.held = false;  // the new version is in place: no second installation before the restart
    co_await context.updater.restart();
    co_return fail("the restart did not happen");
}

async::Task<Result<std::optional<std::string>>> check_update(UpdateContext& context) {
    auto found = co_await find_update(context);
    co_return found;
}

async::Task<Result<void>> install_update(UpdateContext& context) {
    // Printing first, so that the pending update stays for later.
    if (context.printing_active()) co_return fail(std::string(kWaitForPrintingText));
    if (context.state.installing.load()) co_return fail(std::string(kInstallingText));
    // The update leaves its slot.
    std::optional<UpdateRecord> record;
    {
        auto pending = context.state.pending.lock();
        if (!pending) co_return fail(std::string(kUnavailableText));
        record = std::exchange(*pending, std::nullopt);
    }
    if (!record) co_return fail(std::string(kCheckFirstText));
    auto downloaded = co_await download_update(context, *record);
    auto package = ZAVO_CO_TRY(std::move(downloaded));
    auto installed = co_await install_and_restart(context, *record, std::move(package));
    co_return installed;
}

}  // namespace zavo::update
