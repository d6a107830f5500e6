#include "lib/link_commands.h"

#include <chrono>
#include <string>

#include "core/args.h"
#include "core/log_target.h"
#include "core/policy.h"
#include "deployment.h"
#include "platform/async/main_loop.h"
#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/url/url.h"

namespace zavo {
namespace {

constexpr std::chrono::milliseconds kProbeLimit{8000};
constexpr std::string_view kUnreachable = "CRM is unreachable. Check your connection.";
constexpr std::string_view kUnavailable = "CRM is temporarily unavailable";
constexpr std::string_view kInvalidUrl = "Invalid URL";

CommandResult forbidden() { return fail(std::string(gates::kForbidden)); }

// Only the application's own pages probe the CRM (the row's gate).
async::Task<CommandResult> open_crm(platform::Shell& shell, platform::WindowPtr caller) {
    // A client of its own for this call.
    net::HttpClientOptions options;
    options.timeout = kProbeLimit;
    options.extra_ca_path = std::string(deployment::kExtraCaPath);
    auto client = ZAVO_CO_TRY(net::HttpClient::create(std::move(options)));

    // GET /auth on the blocking pool; the body is not read.
    std::string auth_url = std::string(deployment::kCrmOrigin) + "/auth";
    auto probe = async::run_blocking([client = std::move(client), auth_url] { return client.get_status(auth_url); });
    Result<net::HttpStatus> answer = co_await std::move(probe);

    // No answer at all.
    if (!answer) {
        log::warn(kAppLogTarget, "CRM unreachable: {}", answer.error());
        co_return fail(std::string(kUnreachable));
    }
    // Any status outside 2xx, redirects included.
    if (!answer->success()) {
        std::string status = std::to_string(answer->code);
        if (!answer->reason.empty()) status += " " + answer->reason;
        log::warn(kAppLogTarget, "CRM answered {}", status);
        co_return fail(std::string(kUnavailable));
    }
    // The CRM is there: go to it.
    // Named before it is awaited (GCC 12 and temporaries in co_await).
    auto navigate =
        async::on_main_loop(shell, [caller] { return caller->navigate(std::string(deployment::kCrmRoot)); });
    auto moved = co_await std::move(navigate);
    ZAVO_CO_TRY(std::move(moved));
    co_return nlohmann::ordered_json();
}

// Window `main` only (the gate admits the CRM page there and app pages).
CommandResult open_offline(platform::Window& caller) {
    ZAVO_TRY(caller.navigate(std::string(deployment::kStartPage)));
    return nlohmann::ordered_json();
}

CommandResult open_support(bool channel, const Opener& open_url) {
    std::string_view link = channel ? deployment::kOfficialChannel : deployment::kSupportChat;
    // A failure to start the browser is not the page's concern here.
    if (auto parsed = url::parse(link); parsed && policy::external(*parsed)) (void)open_url(parsed->href());
    return nlohmann::ordered_json();
}

// The gate: window `main` showing the CRM; local pages may not call it.
CommandResult open_external(const std::string& target, const Opener& open_url) {
    // Only the CRM's browser sign-in page goes out.
    auto parsed = url::parse(target);
    if (!parsed) return fail(std::string(kInvalidUrl));
    if (!policy::browser_login(*parsed)) return forbidden();
    ZAVO_TRY(open_url(parsed->href()));
    return nlohmann::ordered_json();
}

}  // namespace

CommandTable link_commands(const CommandContext& context, const Opener& open_url) {
    platform::Shell& shell = context.shell;
    return {
        async_command("open_crm", Gate::Local,
                      [&shell](const platform::Call& call) -> Result<AsyncBody> {
                          return AsyncBody([&shell, caller = call.window] { return open_crm(shell, caller); });
                      }),
        sync_command("open_offline", Gate::MainCrmOrLocal,
                     [](const platform::Call& call) -> Result<SyncBody> {
                         return SyncBody([caller = call.window] { return open_offline(*caller); });
                     }),
        sync_command("open_support", Gate::Local,
                     [open_url](const platform::Call& call) -> Result<SyncBody> {
                         auto channel = ZAVO_TRY(Args("open_support", call.args).optional<bool>("channel", read_bool));
                         return SyncBody(
                             [open_url, channel] { return open_support(channel.value_or(false), open_url); });
                     }),
        sync_command("open_external", Gate::MainCrm,
                     [open_url](const platform::Call& call) -> Result<SyncBody> {
                         auto target =
                             ZAVO_TRY(Args("open_external", call.args).required<std::string>("url", read_string));
                         return SyncBody([open_url, target] { return open_external(target, open_url); });
                     }),
    };
}

}  // namespace zavo
