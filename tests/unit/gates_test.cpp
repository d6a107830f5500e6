// The window gates, as a matrix of callers, and the whole road of a call:
// the permission table first, then the gate of the command's body.
#include "core/gates.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/policy.h"
#include "deployment.h"
#include "lib/setup.h"
#include "manifest/permissions.h"
#include "support/command_caller.h"
#include "support/fake_shell.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using testing::FakeWindow;

// Appends path to the CRM origin as given, so crm() is the origin plus "/" and crm("/orders") is
// its orders page.
std::string crm(std::string_view path = "/") { return std::string(deployment::kCrmOrigin) + std::string(path); }

// The CRM host with another scheme or port than the CRM origin's.
std::string crm_host() { return *url::parse(deployment::kCrmOrigin)->host; }

// One row of the caller matrix: a display name, the label of the window the call comes from, the
// sending page's URL, and whether each of the two gates should admit it.
struct Caller {
    const char* name;
    std::string label;
    std::string url;
    bool passes_local;
    bool passes_crm_or_local;
};

// The app's own scheme passes both gates on any host. Plain http passes only on localhost with no
// port, and https on localhost passes neither. A CRM page passes only crm_or_local, and only in
// the window labelled main, even with a user name or an explicit :443. It fails over http, on port
// 8443, and in windows labelled google or receipt.
std::vector<Caller> callers() {
    return {
        {"start page in main", "main", "zavo://localhost/index.html", true, true},
        {"settings page", "settings", "zavo://localhost/index.html?view=settings", true, true},
        {"receipt view", "receipt-3", "zavo://localhost/index.html?view=receipt", true, true},
        {"own scheme, any host", "main", "zavo://elsewhere/x", true, true},
        {"http on the local host", "main", "http://localhost/index.html", true, true},
        {"http on the local host with a port", "main", "http://localhost:1430/index.html", false, false},
        {"https on the local host", "main", "https://localhost/index.html", false, false},
        {"CRM page in main", "main", crm("/orders?id=1#top"), false, true},
        {"CRM page with a user name", "main", "https://user@" + crm_host() + "/", false, true},
        {"CRM page, explicit default port", "main", "https://" + crm_host() + ":443/", false, true},
        {"CRM page in another window", "google", crm(), false, false},
        {"CRM page in a window labelled receipt", "receipt", crm(), false, false},
        {"CRM host over http", "main", "http://" + crm_host() + "/", false, false},
        {"CRM host on another port", "main", "https://" + crm_host() + ":8443/", false, false},
        {"other site in main", "main", "https://example.com/", false, false},
        {"about:blank in main", "main", "about:blank", false, false},
    };
}

// A call sent by `page` from a window whose current URL cannot be read (or
// is `now`): the gates must judge the sending page alone.
platform::Call sent_by(std::string label, std::string page, std::optional<std::string> now = std::nullopt) {
    // Without now the window is unreadable, so a gate that fell back to the window's URL would
    // fail every row; page_url alone carries the sender.
    platform::Call call;
    call.window =
        now ? std::make_shared<FakeWindow>(label, *now) : std::make_shared<FakeWindow>(FakeWindow::unreadable(label));
    call.page_url = std::move(page);
    return call;
}

TEST(Gates, AdmitExactlyAppPagesAndTheCrmPageInMain) {
    // The CRM rows' expectations hold only for this origin, so under another deployment the test
    // is skipped rather than failed.
    if (deployment::kCrmOrigin != "https://crm.zavo.am") GTEST_SKIP() << "written for the default CRM origin";
    for (const Caller& caller : callers()) {
        const platform::Call call = sent_by(caller.label, caller.url);
        auto local = gates::local(call);
        auto crm_or_local = gates::crm_or_local(call);
        EXPECT_EQ(local.ok(), caller.passes_local) << caller.name;
        EXPECT_EQ(crm_or_local.ok(), caller.passes_crm_or_local) << caller.name;
        // A refused call must carry exactly "Forbidden"; other texts are kept for cases like the
        // one in the next test.
        if (!local) {
            EXPECT_EQ(local.error(), "Forbidden") << caller.name;
        }
        if (!crm_or_local) {
            EXPECT_EQ(crm_or_local.error(), "Forbidden") << caller.name;
        }
    }
}

// An empty page URL is the unreadable case. Both gates answer with the platform's text rather than
// "Forbidden", even though the window now shows a page that would pass, because the window is
// never consulted.
TEST(Gates, PassOnThePlatformTextWhenTheUrlCannotBeRead) {
    for (const char* label : {"main", "settings"}) {
        // The window shows a local page now; the call still has no page.
        const platform::Call call = sent_by(label, "", "zavo://localhost/index.html");
        EXPECT_EQ(gates::local(call).error(), "The web view has no URL yet") << label;
        EXPECT_EQ(gates::crm_or_local(call).error(), "The web view has no URL yet") << label;
    }
}

// A navigation may have replaced the sender before its call is judged: the
// window's URL now says nothing about who called.
TEST(Gates, JudgeTheSendingPageNotWhatTheWindowShowsNow) {
    const std::string start = "zavo://localhost/index.html";
    const std::string crm_page = crm("/orders");
    struct Row {
        const char* name;
        std::string sender, now;
        bool passes_local, passes_crm_or_local, passes_main_crm;
    };
    // In each row the sender and the current window disagree, and the expected values follow the
    // sender. MainCrm admits the CRM page but not the start page, the reverse of Local.
    const std::vector<Row> rows = {
        {"CRM page, window moved to the start page", crm_page, start, false, true, true},
        {"start page, window moved to the CRM", start, crm_page, true, true, false},
        {"other site, window moved to the start page", "https://example.com/", start, false, false, false},
    };
    for (const Row& row : rows) {
        const platform::Call call = sent_by("main", row.sender, row.now);
        EXPECT_EQ(gates::check(Gate::Local, call).ok(), row.passes_local) << row.name;
        EXPECT_EQ(gates::check(Gate::CrmOrLocal, call).ok(), row.passes_crm_or_local) << row.name;
        EXPECT_EQ(gates::check(Gate::MainCrm, call).ok(), row.passes_main_crm) << row.name;
    }
}

// Launch-at-login that reports off, refuses enable with "not in tests" and lets disable succeed
// without touching the system, so commands built on it can run here.
class NoLogin final : public os::LaunchAtLogin {
public:
    Result<bool> is_enabled() override { return false; }
    Result<void> enable() override { return fail("not in tests"); }
    Result<void> disable() override { return {}; }
};

// The application's command table over a state in a temporary directory.
class AppCommands : public ::testing::Test {
protected:
    // Members are built in declaration order, and the initialisers rely on it: dir_ must exist
    // before state_ takes its settings path, shell_ and state_ before services_, and all of them
    // before caller_ builds the command table.
    testing::TempDir dir_;
    testing::FakeShell shell_;
    asio::io_context io_;
    NoLogin login_;
    AppState state_{{dir_ / "settings.json", Config{}, ""}, Journal{}, "", Attempts{}};
    AppServices services_{shell_, state_};
    testing::CommandCaller caller_{application_commands(shell_, state_, services_, login_, io_.get_executor())};
};

// Which of the 22 commands a caller can run to its body: admitted by the
// permission table, then by the gate of the command's row.
TEST_F(AppCommands, BehindThePermissionTableCallersReachExactlyTheirCommands) {
    if (deployment::kCrmOrigin != "https://crm.zavo.am") GTEST_SKIP() << "written for the default CRM origin";
    // Maps each command name to its gate, read from the table itself. If emplace returns false, a
    // command is listed twice, and the size check ties the table to the manifest's command list.
    std::map<std::string, Gate> gate;
    for (const CommandRow& row : caller_.table()) EXPECT_TRUE(gate.emplace(row.name, row.gate).second) << row.name;
    ASSERT_EQ(gate.size(), manifest::app_command_names().size());
    // open_offline and open_external are reachable only from the CRM page; the other seven of its
    // nine commands are shared with the start page's eighteen.
    const std::set<std::string> crm_page = {"open_settings",   "open_offline",  "get_app_version",
                                            "open_external",   "is_fullscreen", "toggle_fullscreen",
                                            "auto_print_note", "print_receipt", "print_status"};
    const std::set<std::string> local_page = {"open_crm",        "open_settings",       "get_app_version",
                                              "open_support",    "is_fullscreen",       "toggle_fullscreen",
                                              "quit_app",        "get_config",          "set_config",
                                              "auto_print_note", "auto_print_attempts", "print_receipt",
                                              "print_status",    "get_printers",        "test_printer",
                                              "scan_printers",   "check_update",        "install_update"};
    // The notice of a version that did not start is the settings screen's alone.
    std::set<std::string> settings_page = local_page;
    settings_page.insert("update_notice");
    const std::set<std::string> receipt_page = {"receipt_data", "finish_receipt"};
    struct Row {
        const char* name;
        std::string label, page;
        std::set<std::string> reach;
    };
    // A receipt window needs a suffixed label: "receipt-12" reaches the two receipt commands,
    // while a window labelled plain "receipt" showing the same page reaches nothing. The last
    // three rows reach nothing either.
    const std::vector<Row> rows = {
        {"CRM page in main", "main", crm("/pos"), crm_page},
        {"start page in main", "main", "zavo://localhost/index.html", local_page},
        {"settings window", "settings", "zavo://localhost/index.html?view=settings", settings_page},
        {"receipt window", "receipt-12", "zavo://localhost/index.html?view=receipt", receipt_page},
        {"window labelled receipt", "receipt", "zavo://localhost/index.html?view=receipt", {}},
        {"CRM page in google", "google", crm(), {}},
        {"CRM host over http in main", "main", "http://" + crm_host() + "/", {}},
        {"CRM host on port 8443 in main", "main", "https://" + crm_host() + ":8443/", {}},
    };
    const auto table = manifest::permission_table();
    for (const Row& row : rows) {
        const platform::Call call = sent_by(row.label, row.page);
        // The caller's URL is parsed once for the permission table, which takes a parsed URL while
        // the gates read the call.
        const url::Url page = *url::parse(row.page);
        std::set<std::string> reached;
        for (const auto& [command, command_gate] : gate) {
            // The same order as a real call: a command the permission table refuses for this label
            // and page is never put to its gate.
            if (!manifest::permitted(table, command, row.label, page)) continue;
            if (gates::check(command_gate, call)) reached.insert(command);
        }
        EXPECT_EQ(reached, row.reach) << row.name;
    }
}

// Every row, called with well-formed arguments by a caller outside its gate,
// is refused before its body runs.
TEST_F(AppCommands, EveryRowRefusesACallerOutsideItsGate) {
    // Well-formed arguments for the commands that take any, so a refusal cannot come from argument
    // checking; every other command gets an empty object.
    const std::map<std::string, nlohmann::json> valid_args = {
        {"set_config", {{"config", nlohmann::json::object()}}},
        {"auto_print_note", {{"note", {{"key", "order-1"}, {"reason", "taken"}}}}},
        {"open_external", {{"url", std::string(deployment::kCrmOrigin) + "/auth/app-login?id=AbCdEfGhIjKlMnOpQrSt_-"}}},
        {"open_settings", {{"locale", "en"}}},
        {"open_support", {{"channel", true}}},
        {"print_receipt", {{"html", "<p>1</p>"}}},
        {"test_printer", {{"host", "192.168.1.50"}, {"port", 9100}}},
        {"finish_receipt", {{"width", 576}, {"height", 1}, {"pixels", std::vector<int>(576, 255)}}},
    };
    // A caller outside each gate: a foreign page in main refuses them all,
    // a settings page refuses the two that need window main.
    const std::map<Gate, std::pair<std::string, std::string>> outside = {
        {Gate::Local, {"main", crm()}},
        {Gate::CrmOrLocal, {"main", "https://example.com/"}},
        {Gate::MainCrmOrLocal, {"settings", "zavo://localhost/index.html?view=settings"}},
        {Gate::MainCrm, {"main", "zavo://localhost/index.html"}},
    };
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(caller_.table().empty());
    for (const CommandRow& row : caller_.table()) {
        const std::string name(row.name);
        auto args = valid_args.contains(name) ? valid_args.at(name) : nlohmann::json::object();
        // at() throws for a gate missing from outside, so a new Gate value fails here until a
        // caller outside it is listed.
        const auto& [label, page] = outside.at(row.gate);
        auto answer = caller_.call(name, args, label, page);
        // A call that answers is turned into the text "answered", so the failure shows which
        // command ran.
        EXPECT_EQ(answer ? std::string("answered") : answer.error(), "Forbidden") << name;
    }
    // None of the bodies ran: no settings file was written, no print attempt was recorded, the
    // shell created nothing and no exit was asked for.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
    EXPECT_TRUE(state_.attempts.lock()->list.empty());
    EXPECT_TRUE(shell_.created.empty());
    EXPECT_FALSE(shell_.exit_status.has_value());
}

}  // namespace
}  // namespace zavo
