// The link commands that need no network: the support links, the browser
// sign-in page and the way back to the start page, with a recording opener.
#include "lib/link_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "deployment.h"
#include "support/command_caller.h"
#include "support/fake_shell.h"

namespace zavo {
namespace {

// Holds the command's answer and, in order, every URL handed to the opener. A test can then check
// both what the command returned and what it tried to open.
struct CallResult {
    CommandResult result = nlohmann::ordered_json();
    std::vector<std::string> opened;
};

// These URLs put the fake windows on the start page or on a page under the CRM root. kLoginUrl is
// a sign-in URL whose id the command accepts, unlike the "short id" case.
const std::string kStartPage = "zavo://localhost/index.html";
const std::string kCrmPage = std::string(deployment::kCrmRoot) + "orders";
const std::string kLoginUrl = std::string(deployment::kCrmOrigin) + "/auth/app-login?id=AbCdEfGhIjKlMnOpQrSt_-";

// Calls one link command through the dispatcher, with a recording opener.
CallResult run_link_command(const std::string& command, platform::WindowPtr caller, nlohmann::json args,
                            bool opener_fails = false) {
    // Each call gets a fresh shell, io_context and dispatcher, so no state carries over between
    // calls.
    CallResult out;
    testing::FakeShell shell;
    asio::io_context io;
    // The URL is recorded before the failure is returned, so a failed open still shows up in
    // opened.
    auto opener = [&](const std::string& url) -> Result<void> {
        out.opened.push_back(url);
        if (opener_fails) return fail("No such file or directory (os error 2)");
        return {};
    };
    testing::CommandCaller commands(link_commands(CommandContext{shell, io.get_executor()}, opener));
    out.result = commands.call(command, std::move(args), std::move(caller));
    return out;
}

// Only channel true opens the official channel; false, null or no channel opens the support chat.
// An opener failure is not reported: the result is still ok with a null value, and the link is
// still recorded.
TEST(LinkCommands, OpenSupportPicksTheLinkByChannelAndIgnoresOpenerFailures) {
    struct Case {
        nlohmann::json args;
        std::string_view expected_link;
    };
    const Case cases[] = {
        {{{"channel", true}}, deployment::kOfficialChannel},
        {{{"channel", false}}, deployment::kSupportChat},
        {{{"channel", nullptr}}, deployment::kSupportChat},
        {nlohmann::json::object(), deployment::kSupportChat},
    };
    for (const auto& c : cases) {
        for (bool opener_fails : {false, true}) {
            auto page = std::make_shared<testing::FakeWindow>("settings", kStartPage + "?view=settings");
            auto out = run_link_command("open_support", page, c.args, opener_fails);
            ASSERT_TRUE(out.result.ok()) << c.args.dump() << ": " << out.result.error();
            EXPECT_EQ(out.result.value(), nullptr);
            EXPECT_EQ(out.opened, std::vector<std::string>{std::string(c.expected_link)}) << c.args.dump();
        }
    }
}

// From a CRM page, an empty argument object is refused with "Forbidden". A non-boolean channel
// gets the argument error instead, so the arguments are read before the caller's page is checked.
// Either way nothing is opened.
TEST(LinkCommands, OpenSupportReadsItsArgumentBeforeTheGate) {
    auto crm = std::make_shared<testing::FakeWindow>("main", kCrmPage);
    auto refused = run_link_command("open_support", crm, nlohmann::json::object());
    EXPECT_EQ(refused.result.error(), "Forbidden");
    EXPECT_TRUE(refused.opened.empty());

    auto malformed = run_link_command("open_support", crm, {{"channel", "yes"}});
    ASSERT_FALSE(malformed.result.ok());
    EXPECT_TRUE(malformed.result.error().starts_with("invalid args `channel` for command `open_support`: "))
        << malformed.result.error();
    EXPECT_TRUE(malformed.opened.empty());
}

// open_external opens only for the main window on a CRM page, with an https URL on the CRM origin
// that has an accepted id. The other window name, the start page, another site and a short id each
// give "Forbidden". A window with no URL yet, an unparsable or relative URL, and a missing
// argument each get their own error.
TEST(LinkCommands, OpenExternalOpensOnlyTheSignInPageFromTheCrmInMain) {
    struct Case {
        std::string_view name;
        std::shared_ptr<platform::Window> caller;
        nlohmann::json args;
        bool opener_fails;
        std::optional<std::string> error;  // nullopt: null result, the URL opened
    };
    auto crm_main = [] { return std::make_shared<testing::FakeWindow>("main", kCrmPage); };
    const Case cases[] = {
        {"sign-in page", crm_main(), {{"url", kLoginUrl}}, false, std::nullopt},
        {"opener fails", crm_main(), {{"url", kLoginUrl}}, true, "No such file or directory (os error 2)"},
        {"other window on the CRM",
         std::make_shared<testing::FakeWindow>("settings", kCrmPage),
         {{"url", kLoginUrl}},
         false,
         "Forbidden"},
        {"main on the start page",
         std::make_shared<testing::FakeWindow>("main", kStartPage),
         {{"url", kLoginUrl}},
         false,
         "Forbidden"},
        {"unreadable page",
         std::make_shared<testing::FakeWindow>(testing::FakeWindow::unreadable("main")),
         {{"url", kLoginUrl}},
         false,
         "The web view has no URL yet"},
        {"not a URL", crm_main(), {{"url", "not a url"}}, false, "Invalid URL"},
        {"relative", crm_main(), {{"url", "/auth/app-login?id=AbCdEfGhIjKlMnOpQrSt_-"}}, false, "Invalid URL"},
        {"other site", crm_main(), {{"url", "https://example.com/"}}, false, "Forbidden"},
        {"short id",
         crm_main(),
         {{"url", std::string(deployment::kCrmOrigin) + "/auth/app-login?id=short"}},
         false,
         "Forbidden"},
        {"missing url", crm_main(), nlohmann::json::object(), false,
         "invalid args `url` for command `open_external`: command open_external missing required key url"},
    };
    for (const auto& c : cases) {
        auto out = run_link_command("open_external", c.caller, c.args, c.opener_fails);
        if (!c.error) {
            ASSERT_TRUE(out.result.ok()) << c.name << ": " << out.result.error();
            EXPECT_EQ(out.result.value(), nullptr);
            EXPECT_EQ(out.opened, std::vector<std::string>{kLoginUrl}) << c.name;
            continue;
        }
        ASSERT_FALSE(out.result.ok()) << c.name;
        EXPECT_EQ(out.result.error(), *c.error) << c.name;
        // A refusal happens before the opener is called. Only the failing-opener case has one URL
        // recorded.
        EXPECT_EQ(out.opened.size(), c.opener_fails ? 1u : 0u) << c.name;
    }
}

// open_offline navigates only a window named main that is on a CRM page. The settings window and a
// main window on another site get "Forbidden", and their URLs stay unchanged.
TEST(LinkCommands, OpenOfflineSendsOnlyMainBackToTheStartPage) {
    auto main = std::make_shared<testing::FakeWindow>("main", kCrmPage);
    auto back = run_link_command("open_offline", main, nlohmann::json::object()).result;
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(main->url().value(), kStartPage);

    auto settings = std::make_shared<testing::FakeWindow>("settings", kStartPage + "?view=settings");
    EXPECT_EQ(run_link_command("open_offline", settings, nlohmann::json::object()).result.error(), "Forbidden");
    EXPECT_EQ(settings->url().value(), kStartPage + "?view=settings");

    auto elsewhere = std::make_shared<testing::FakeWindow>("main", "https://example.com/");
    EXPECT_EQ(run_link_command("open_offline", elsewhere, nlohmann::json::object()).result.error(), "Forbidden");
    EXPECT_EQ(elsewhere->url().value(), "https://example.com/");
}

}  // namespace
}  // namespace zavo
