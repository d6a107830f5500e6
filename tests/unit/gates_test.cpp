// The window gates, as a matrix of callers, and the whole road of a call:
// the permission table first, then the gate of the command's body.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "deployment.h"
#include "lib/gates.h"
#include "lib/policy.h"
#include "manifest/permissions.h"
#include "support/fake_window.h"

namespace zavo {
namespace {

using testing::FakeWindow;

std::string crm(std::string_view path = "/") { return std::string(deployment::kCrmOrigin) + std::string(path); }

// The CRM host with another scheme or port than the CRM origin's.
std::string crm_host() { return *url::parse(deployment::kCrmOrigin)->host; }

struct Caller {
    const char* name;
    std::string label;
    std::string url;
    bool passes_local;
    bool passes_crm_or_local;
};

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

TEST(Gates, AdmitExactlyAppPagesAndTheCrmPageInMain) {
    if (deployment::kCrmOrigin != "https://crm.zavo.am") GTEST_SKIP() << "written for the default CRM origin";
    for (const Caller& caller : callers()) {
        FakeWindow window(caller.label, caller.url);
        auto local = gates::local(window);
        auto crm_or_local = gates::crm_or_local(window);
        EXPECT_EQ(local.ok(), caller.passes_local) << caller.name;
        EXPECT_EQ(crm_or_local.ok(), caller.passes_crm_or_local) << caller.name;
        if (!local) {
            EXPECT_EQ(local.error(), "Forbidden") << caller.name;
        }
        if (!crm_or_local) {
            EXPECT_EQ(crm_or_local.error(), "Forbidden") << caller.name;
        }
    }
}

TEST(Gates, PassOnThePlatformTextWhenTheUrlCannotBeRead) {
    for (const char* label : {"main", "settings"}) {
        FakeWindow window = FakeWindow::unreadable(label);
        EXPECT_EQ(gates::local(window).error(), "The web view has no URL yet") << label;
        EXPECT_EQ(gates::crm_or_local(window).error(), "The web view has no URL yet") << label;
    }
}

// Which of the 22 commands a caller can run to its body: admitted by the
// permission table, then by the command's gate.
TEST(Gates, BehindThePermissionTableCallersReachExactlyTheirCommands) {
    if (deployment::kCrmOrigin != "https://crm.zavo.am") GTEST_SKIP() << "written for the default CRM origin";
    // Gate of each command's body; open_external has its own (window main on
    // the CRM origin), which only the CRM page in main passes.
    const std::map<std::string, std::string> gate = {
        {"open_crm", "local"},           {"open_settings", "crm_or_local"}, {"open_offline", "crm_or_local"},
        {"get_app_version", "crm_or_local"}, {"open_support", "local"},   {"open_external", "crm_main"},
        {"is_fullscreen", "crm_or_local"}, {"toggle_fullscreen", "crm_or_local"}, {"quit_app", "local"},
        {"get_config", "local"},         {"set_config", "local"},          {"auto_print_note", "crm_or_local"},
        {"auto_print_attempts", "local"}, {"print_receipt", "crm_or_local"}, {"print_status", "crm_or_local"},
        {"receipt_data", "local"},       {"finish_receipt", "local"},      {"get_printers", "local"},
        {"test_printer", "local"},       {"scan_printers", "local"},       {"check_update", "local"},
        {"install_update", "local"},
    };
    ASSERT_EQ(gate.size(), manifest::app_command_names().size());
    const std::set<std::string> crm_page = {"open_settings", "open_offline", "get_app_version", "open_external",
                                            "is_fullscreen", "toggle_fullscreen", "auto_print_note",
                                            "print_receipt", "print_status"};
    const std::set<std::string> local_page = {
        "open_crm", "open_settings", "get_app_version", "open_support", "is_fullscreen", "toggle_fullscreen",
        "quit_app", "get_config", "set_config", "auto_print_note", "auto_print_attempts", "print_receipt",
        "print_status", "get_printers", "test_printer", "scan_printers", "check_update", "install_update"};
    const std::set<std::string> receipt_page = {"receipt_data", "finish_receipt"};
    struct Row {
        const char* name;
        std::string label, page;
        std::set<std::string> reach;
    };
    const std::vector<Row> rows = {
        {"CRM page in main", "main", crm("/pos"), crm_page},
        {"start page in main", "main", "zavo://localhost/index.html", local_page},
        {"settings window", "settings", "zavo://localhost/index.html?view=settings", local_page},
        {"receipt window", "receipt-12", "zavo://localhost/index.html?view=receipt", receipt_page},
        {"window labelled receipt", "receipt", "zavo://localhost/index.html?view=receipt", {}},
        {"CRM page in google", "google", crm(), {}},
        {"CRM host over http in main", "main", "http://" + crm_host() + "/", {}},
        {"CRM host on port 8443 in main", "main", "https://" + crm_host() + ":8443/", {}},
    };
    for (const Row& row : rows) {
        FakeWindow window(row.label, row.page);
        const url::Url page = *url::parse(row.page);
        std::set<std::string> reached;
        for (const auto& [command, gate_name] : gate) {
            if (!manifest::permitted(command, row.label, page)) continue;
            bool passes = gate_name == "local"          ? gates::local(window).ok()
                          : gate_name == "crm_or_local" ? gates::crm_or_local(window).ok()
                                                        : row.label == "main" && policy::is_crm(page);
            if (passes) reached.insert(command);
        }
        EXPECT_EQ(reached, row.reach) << row.name;
    }
}

}  // namespace
}  // namespace zavo
