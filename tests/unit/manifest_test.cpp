// The built-in configuration: identity, content security policy, updater
// settings, published permissions and the permission table.
#include <gtest/gtest.h>

#include <set>

#include "deployment.h"
#include "manifest/assets.h"
#include "manifest/config.h"
#include "manifest/csp.h"
#include "manifest/permissions.h"
#include "platform/url/url.h"

namespace zavo::manifest {
namespace {

bool default_deployment() {
    return deployment::kCrmOrigin == "https://crm.zavo.am" && deployment::kApiOrigin == "https://api.zavo.am";
}

#define SKIP_UNLESS_DEFAULT_DEPLOYMENT() \
    if (!default_deployment()) GTEST_SKIP() << "written for the default origins"

TEST(ManifestDeployment, OriginsAreWhatTheUrlParserSerializes) {
    for (std::string_view origin : {deployment::kCrmOrigin, deployment::kApiOrigin}) {
        const auto parsed = url::parse(origin);
        ASSERT_TRUE(parsed) << origin;
        EXPECT_EQ(parsed->origin(), origin);
        EXPECT_EQ(parsed->scheme, "https") << origin;
    }
    const auto root = url::parse(deployment::kCrmRoot);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->href(), deployment::kCrmRoot);
    EXPECT_EQ(root->origin(), deployment::kCrmOrigin);
}

TEST(ManifestIdentity, CarriesThePackageInformation) {
    const Identity id = identity();
    EXPECT_EQ(id.product_name, "ZAVO CRM");
    EXPECT_EQ(id.version, "1.0.112");
    EXPECT_EQ(id.identifier, "am.zavo.crm");
    EXPECT_EQ(id.package_name, "zavo-crm");
    EXPECT_EQ(id.description, "ZAVO CRM for partners on macOS and Windows");
    EXPECT_EQ(id.authors, "");
}

TEST(ManifestCsp, IsTheFixedPolicyWithBothScriptHashes) {
    SKIP_UNLESS_DEFAULT_DEPLOYMENT();
    const std::string receipt(receipt_script_hash());
    const std::string index(index_script_hash());
    for (const std::string& hash : {receipt, index}) {
        EXPECT_EQ(hash.size(), 53u) << hash;
        EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    }
    EXPECT_NE(receipt, index);
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; "
              "script-src 'self' " +
                  receipt + " " + index +
                  "; "
                  "style-src 'self' 'unsafe-inline'; "
                  "img-src 'self' data: blob: https://crm.zavo.am https://api.zavo.am; "
                  "connect-src ipc: http://ipc.localhost https://crm.zavo.am https://api.zavo.am; "
                  "font-src 'self'; "
                  "object-src 'none'; "
                  "base-uri 'none'; "
                  "frame-src 'none'");
}

TEST(ManifestUpdater, PointsAtTheDesktopManifestAndRequiresSignedVersions) {
    SKIP_UNLESS_DEFAULT_DEPLOYMENT();
    const UpdaterSettings updater = updater_settings();
    EXPECT_EQ(updater.endpoints, std::vector<std::string>{"https://api.zavo.am/downloads/desktop/latest.json"});
    EXPECT_EQ(updater.pubkey, deployment::kUpdaterPubkey);
    EXPECT_TRUE(updater.require_signed_version);
}

// The 22 application commands with their published permission suffix.
const std::pair<std::string_view, std::string_view> kCommands[] = {
    {"open_crm", "open-crm"},
    {"open_settings", "open-settings"},
    {"open_offline", "open-offline"},
    {"get_app_version", "get-app-version"},
    {"open_support", "open-support"},
    {"open_external", "open-external"},
    {"is_fullscreen", "is-fullscreen"},
    {"toggle_fullscreen", "toggle-fullscreen"},
    {"quit_app", "quit-app"},
    {"get_config", "get-config"},
    {"set_config", "set-config"},
    {"auto_print_note", "auto-print-note"},
    {"auto_print_attempts", "auto-print-attempts"},
    {"print_receipt", "print-receipt"},
    {"print_status", "print-status"},
    {"receipt_data", "receipt-data"},
    {"finish_receipt", "finish-receipt"},
    {"get_printers", "get-printers"},
    {"test_printer", "test-printer"},
    {"scan_printers", "scan-printers"},
    {"check_update", "check-update"},
    {"install_update", "install-update"},
    {"update_notice", "update-notice"},
};

TEST(ManifestPermissions, PublishesAllowAndDenyForEveryAppCommand) {
    std::vector<std::string> names;
    std::set<std::string> expected_published;
    for (const auto& [command, suffix] : kCommands) {
        names.emplace_back(command);
        expected_published.insert("allow-" + std::string(suffix));
        expected_published.insert("deny-" + std::string(suffix));
    }
    EXPECT_EQ(app_command_names(), names);
    const auto published = published_permissions();
    EXPECT_EQ(published.size(), 46u);
    EXPECT_EQ(std::set<std::string>(published.begin(), published.end()), expected_published);
}

TEST(ManifestPermissions, CapabilitiesAreLocalCrmReceiptSettingsAndGrantNoDenyNames) {
    const auto caps = capabilities();
    ASSERT_EQ(caps.size(), 4u);
    EXPECT_EQ(caps[0].name, "local");
    EXPECT_EQ(caps[0].context, Context::Local);
    EXPECT_EQ(caps[0].windows, (std::vector<std::string>{"main", "settings"}));
    EXPECT_EQ(caps[1].name, "crm");
    EXPECT_EQ(caps[1].context, Context::Remote);
    EXPECT_EQ(caps[1].url_pattern, std::string(deployment::kCrmOrigin) + "/*");
    EXPECT_EQ(caps[1].windows, std::vector<std::string>{"main"});
    EXPECT_EQ(caps[2].name, "receipt");
    EXPECT_EQ(caps[2].context, Context::Local);
    EXPECT_EQ(caps[2].windows, std::vector<std::string>{"receipt-*"});
    EXPECT_EQ(caps[3].name, "settings");
    EXPECT_EQ(caps[3].context, Context::Local);
    EXPECT_EQ(caps[3].windows, std::vector<std::string>{"settings"});
    for (const auto& cap : caps) {
        for (const auto& permission : cap.permissions) {
            EXPECT_FALSE(permission.starts_with("deny-")) << cap.name << ": " << permission;
        }
    }
    EXPECT_EQ(build_bundle().permissions.size(), 12u + 21u + 5u + 4u);
}

TEST(ManifestPermissions, WindowGlobsUseStarAsTheOnlyWildcard) {
    struct Case {
        std::string_view glob, label;
        bool expected;
    };
    const Case cases[] = {
        {"receipt-*", "receipt-3", true}, {"receipt-*", "receipt-12", true},  {"receipt-*", "receipt-", true},
        {"receipt-*", "receipt", false},  {"receipt-*", "xreceipt-1", false}, {"main", "main", true},
        {"main", "Main", false},          {"main", "main2", false},           {"*", "", true},
        {"a*b*c", "axxbyyc", true},       {"a*b*c", "axxbyy", false},         {"m?in", "main", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_matches(c.glob, c.label), c.expected) << c.glob << " / " << c.label;
    }
}

// Every name of the resolved table, in its order.
const std::string_view kTableNames[] = {
    "auto_print_attempts", "auto_print_note", "check_update",        "finish_receipt",
    "get_app_version",     "get_config",      "get_printers",        "install_update",
    "is_fullscreen",       "open_crm",        "open_external",       "open_offline",
    "open_settings",       "open_support",    "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|show",  "print_receipt",   "print_status",        "quit_app",
    "receipt_data",        "scan_printers",   "set_config",          "test_printer",
    "toggle_fullscreen",   "update_notice",
};

using NameSet = std::set<std::string_view>;

const NameSet kCrmGrants = {
    "auto_print_note",    "get_app_version", "is_fullscreen",       "open_external",
    "open_offline",       "open_settings",   "plugin:event|listen", "plugin:event|unlisten",
    "plugin:window|show", "print_receipt",   "print_status",        "toggle_fullscreen",
};

const NameSet kLocalGrants = {
    "auto_print_attempts",
    "auto_print_note",
    "check_update",
    "get_app_version",
    "get_config",
    "get_printers",
    "install_update",
    "is_fullscreen",
    "open_crm",
    "open_settings",
    "open_support",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|show",
    "print_receipt",
    "print_status",
    "quit_app",
    "scan_printers",
    "set_config",
    "test_printer",
    "toggle_fullscreen",
};

// The settings window: the local grants and the notice of a version that
// did not start.
NameSet settings_grants() {
    NameSet grants = kLocalGrants;
    grants.insert("update_notice");
    return grants;
}
const NameSet kSettingsGrants = settings_grants();

const NameSet kReceiptGrants = {
    "finish_receipt", "plugin:event|listen", "plugin:event|unlisten", "plugin:window|show", "receipt_data",
};

TEST(ManifestPermissions, TableAdmitsEachCallerExactlyItsGrants) {
    SKIP_UNLESS_DEFAULT_DEPLOYMENT();
    ASSERT_EQ(kCrmGrants.size(), 12u);
    ASSERT_EQ(kLocalGrants.size(), 21u);
    ASSERT_EQ(kReceiptGrants.size(), 5u);
    struct Caller {
        std::string_view page, window;
        const NameSet* grants;
    };
    const NameSet none;
    const Caller callers[] = {
        {"https://crm.zavo.am/orders?x=1#top", "main", &kCrmGrants},
        {"https://user@crm.zavo.am/", "main", &kCrmGrants},
        {"https://crm.zavo.am:443/", "main", &kCrmGrants},
        {"zavo://localhost/index.html", "main", &kLocalGrants},
        {"zavo://localhost/index.html?view=settings", "settings", &kSettingsGrants},
        {"zavo://localhost/index.html?view=receipt", "receipt-3", &kReceiptGrants},
        {"zavo://localhost/index.html?view=receipt", "receipt", &none},
        {"zavo://localhost/index.html", "google", &none},
        {"https://crm.zavo.am/", "google", &none},
        {"https://crm.zavo.am/", "settings", &none},
        {"https://crm.zavo.am/", "receipt-1", &none},
        {"http://crm.zavo.am/", "main", &none},
        {"https://crm.zavo.am:8443/", "main", &none},
        {"https://evil.example/", "main", &none},
        {"http://localhost/index.html", "main", &none},
        {"about:blank", "main", &none},
    };
    for (const auto& caller : callers) {
        const auto page = url::parse(caller.page);
        ASSERT_TRUE(page) << caller.page;
        for (std::string_view name : kTableNames) {
            EXPECT_EQ(permitted(permission_table(), name, caller.window, *page), caller.grants->contains(name))
                << name << " from " << caller.page << " in " << caller.window;
        }
    }
}

TEST(ManifestPermissions, RefusesNamesOutsideTheTable) {
    const auto page = url::parse("zavo://localhost/index.html");
    ASSERT_TRUE(page);
    for (std::string_view name : {"", "Open_crm", "open_crm ", "open-crm", "allow-open-crm", "plugin:updater|check",
                                  "plugin:window|close", "plugin:app|version"}) {
        EXPECT_FALSE(permitted(permission_table(), name, "main", *page)) << name;
    }
}

}  // namespace
}  // namespace zavo::manifest
