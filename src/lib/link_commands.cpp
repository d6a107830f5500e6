#include "lib/link_commands.h"

#include <chrono>
#include <string>

#include "deployment.h"
#include "lib/args.h"
#include "lib/gates.h"
#include "lib/policy.h"
#include "platform/http.h"
#include "platform/log.h"
#include "platform/opener.h"
#include "platform/url.h"

namespace zavo {
namespace {

constexpr std::string_view kLogTarget = "zavo_crm_lib";
constexpr std::chrono::milliseconds kProbeLimit{8000};
constexpr std::string_view kUnreachable = "CRM is unreachable. Check your connection.";
constexpr std::string_view kUnavailable = "CRM is temporarily unavailable";
constexpr std::string_view kInvalidUrl = "Invalid URL";

std::string start_page() {
    return std::string(deployment::kScheme) + "://" + std::string(deployment::kLocalHost) + "/index.html";
}

CommandResult forbidden() { return fail(std::string(gates::kForbidden)); }

}  // namespace

Task<CommandResult> open_crm(platform::Call call) {
    // 1. Only the application's own pages probe the CRM.
    if (auto gate = gates::local(*call.window); !gate) co_return fail(gate.error());

    // 2. A client of its own for this call.
    http::ClientOptions options;
    options.timeout = kProbeLimit;
    options.extra_ca_path = std::string(deployment::kExtraCaPath);
    auto client = http::Client::create(std::move(options));
    if (!client) co_return fail(client.error());

    // 3. GET /auth on the blocking pool; the body is not read.
    std::string auth_url = std::string(deployment::kCrmOrigin) + "/auth";
    auto probe = run_blocking([client = std::move(client.value()), auth_url] { return client.get_status(auth_url); });
    Result<http::Status> answer = co_await std::move(probe);

    // 4. No answer at all.
    if (!answer) {
        log::warn(kLogTarget, "CRM unreachable: {}", answer.error());
        co_return fail(std::string(kUnreachable));
    }
    // 6. Any status outside 2xx, redirects included.
    if (!answer->success()) {
        std::string status = std::to_string(answer->code);
        if (!answer->reason.empty()) status += " " + answer->reason;
        log::warn(kLogTarget, "CRM answered {}", status);
        co_return fail(std::string(kUnavailable));
    }
    // 5. The CRM is there: go to it.
    if (auto moved = call.window->navigate(std::string(deployment::kCrmRoot)); !moved) co_return fail(moved.error());
    co_return nlohmann::ordered_json();
}

CommandResult open_offline(const platform::Call& call) {
    ZAVO_TRY(gates::crm_or_local(*call.window));
    if (call.window->label() != "main") return forbidden();
    ZAVO_TRY(call.window->navigate(start_page()));
    return nlohmann::ordered_json();
}

CommandResult open_support(const platform::Call& call) { return open_support_with(call, platform::open_url); }

CommandResult open_external(const platform::Call& call) { return open_external_with(call, platform::open_url); }

CommandResult open_support_with(const platform::Call& call, const Opener& open_url) {
    Args args("open_support", call.args);
    auto channel = args.optional<bool>("channel", read_bool);
    if (!channel) return fail(channel.error());
    ZAVO_TRY(gates::local(*call.window));

    std::string_view link = channel.value().value_or(false) ? deployment::kOfficialChannel : deployment::kSupportChat;
    // A failure to start the browser is not the page's concern here.
    if (auto parsed = url::parse(link); parsed && policy::external(*parsed)) (void)open_url(parsed->href());
    return nlohmann::ordered_json();
}

CommandResult open_external_with(const platform::Call& call, const Opener& open_url) {
    Args args("open_external", call.args);
    auto target = args.required<std::string>("url", read_string);
    if (!target) return fail(target.error());

    // 1-3. Its own gate: window `main` showing the CRM; local pages may not call it.
    if (call.window->label() != "main") return forbidden();
    auto current = call.window->url();
    if (!current) return fail(current.error());
    auto page = url::parse(current.value());
    if (!page || !policy::is_crm(*page)) return forbidden();

    // 4-6. Only the CRM's browser sign-in page goes out.
    auto parsed = url::parse(target.value());
    if (!parsed) return fail(std::string(kInvalidUrl));
    if (!policy::browser_login(*parsed)) return forbidden();
    ZAVO_TRY(open_url(parsed->href()));
    return nlohmann::ordered_json();
}

}  // namespace zavo
