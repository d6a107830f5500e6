/*
 * Builds the capabilities granted to pages and resolves them into the flat permission table that
 * permitted() checks on each call. capabilities() gives each capability its window globs and the
 * "allow-" names made by grants(). permission_table() maps every name back to a command through
 * command_of, which throws std::logic_error on a name it does not know, so a mistake in a
 * capability fails when the table is built and not when a page calls. permitted() then scans the
 * rows for the command, a matching page context and a window glob that fits the label.
 */
#include "manifest/permissions.h"

#include <algorithm>
#include <stdexcept>

#include "deployment.h"

namespace zavo::manifest {
namespace {

constexpr std::string_view kAllowPrefix = "allow-";
constexpr std::string_view kDenyPrefix = "deny-";

// "print_receipt" becomes "print-receipt"; both the allow and the deny names use this form.
std::string dashed(std::string_view command) {
    std::string name(command);
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}

bool is_app_command(std::string_view name) {
    const auto& names = app_command_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The command a granted permission name stands for: "allow-print-receipt"
// grants print_receipt; a platform command name grants itself.
std::string command_of(const std::string& permission) {
    // The three platform commands pass through unchanged, since they carry no "allow-" prefix.
    if (permission == kEventListen || permission == kEventUnlisten || permission == kWindowShow) {
        return permission;
    }
    if (permission.starts_with(kAllowPrefix)) {
        std::string command = permission.substr(kAllowPrefix.size());
        // Reverses dashed(): "allow-print-receipt" gives "print_receipt", which is returned only
        // if it appears in app_command_names.
        std::replace(command.begin(), command.end(), '-', '_');
        if (is_app_command(command)) return command;
    }
    throw std::logic_error("capability grants an unknown permission: " + permission);
}

std::vector<std::string> grants(std::initializer_list<std::string_view> commands) {
    std::vector<std::string> permissions;
    for (std::string_view command : commands) permissions.push_back(allow_permission(command));
    // Every capability built through grants also receives the three platform commands, after its
    // own names.
    permissions.emplace_back(kEventListen);
    permissions.emplace_back(kEventUnlisten);
    permissions.emplace_back(kWindowShow);
    return permissions;
}

// A pattern of the form "<origin>/*" in URL Pattern syntax. Components the
// pattern leaves out (username, password, search, hash) are wildcards there,
// and the path "/*" takes any path, so only scheme, host and port decide; the
// port the pattern leaves out is the scheme's default, which the parser
// stores as "no port" for both sides.
bool matches_origin_pattern(std::string_view pattern, const url::Url& page_url) {
    constexpr std::string_view kAnyPath = "/*";
    if (!pattern.ends_with(kAnyPath)) throw std::logic_error("unsupported URL pattern");
    std::string origin_url(pattern.substr(0, pattern.size() - kAnyPath.size()));
    origin_url += '/';
    const std::optional<url::Url> origin = url::parse(origin_url);
    if (!origin) throw std::logic_error("URL pattern without a valid origin");
    return page_url.scheme == origin->scheme && page_url.host == origin->host && page_url.port == origin->port;
}

bool context_matches(const PermissionEntry& entry, const url::Url& page_url) {
    // A Local row matches any page on the application's own scheme, whatever its host or path; its
    // url_pattern is not consulted.
    if (entry.context == Context::Local) return page_url.scheme == deployment::kScheme;
    return matches_origin_pattern(entry.url_pattern, page_url);
}

}  // namespace

// The vector is a function-local static built on the first call, and every caller gets a reference
// to that same vector.
const std::vector<std::string>& app_command_names() {
    static const std::vector<std::string> names = {
        "open_crm",      "open_settings",   "open_offline",        "get_app_version", "open_support",
        "open_external", "is_fullscreen",   "toggle_fullscreen",   "quit_app",        "get_config",
        "set_config",    "auto_print_note", "auto_print_attempts", "print_receipt",   "print_status",
        "receipt_data",  "finish_receipt",  "get_printers",        "test_printer",    "scan_printers",
        "check_update",  "install_update",  "update_notice",
    };
    return names;
}

std::string allow_permission(std::string_view command) { return std::string(kAllowPrefix) + dashed(command); }

std::string deny_permission(std::string_view command) { return std::string(kDenyPrefix) + dashed(command); }

// Two names per command, allow first and then deny, in the order of app_command_names.
std::vector<std::string> published_permissions() {
    std::vector<std::string> names;
    for (const std::string& command : app_command_names()) {
        names.push_back(allow_permission(command));
        names.push_back(deny_permission(command));
    }
    return names;
}

std::vector<Capability> capabilities() {
    std::string crm_pattern(deployment::kCrmOrigin);
    crm_pattern += "/*";
    // The "receipt-*" glob gives finish_receipt and receipt_data to every window whose label
    // starts with "receipt-"; the order of capabilities here sets the row order of
    // permission_table.
    return {
        {"local",
         Context::Local,
         "",
         {std::string(deployment::kMainWindow), std::string(deployment::kSettingsWindow)},
         grants({"auto_print_attempts", "auto_print_note", "check_update", "get_app_version", "get_config",
                 "get_printers", "install_update", "is_fullscreen", "open_crm", "open_settings", "open_support",
                 "print_receipt", "print_status", "quit_app", "scan_printers", "set_config", "test_printer",
                 "toggle_fullscreen"})},
        {"crm",
         Context::Remote,
         crm_pattern,
         {std::string(deployment::kMainWindow)},
         grants({"auto_print_note", "get_app_version", "is_fullscreen", "open_external", "open_offline",
                 "open_settings", "print_receipt", "print_status", "toggle_fullscreen"})},
        {"receipt", Context::Local, "", {"receipt-*"}, grants({"finish_receipt", "receipt_data"})},
        {"settings", Context::Local, "", {std::string(deployment::kSettingsWindow)}, grants({"update_notice"})},
    };
}

std::vector<PermissionEntry> permission_table() {
    std::vector<PermissionEntry> table;
    for (const Capability& capability : capabilities()) {
        for (const std::string& permission : capability.permissions) {
            // Each granted name becomes one row that copies the capability's context, pattern and
            // windows; command_of may throw here.
            table.push_back({command_of(permission), capability.context, capability.url_pattern, capability.windows});
        }
    }
    return table;
}

// On a mismatch after a '*', the star absorbs one more label character and matching resumes just
// after it. For example, "receipt-*" against "receipt-7" reaches the star at label position 8,
// lets it take "7", and ends with the whole glob used; a glob without '*' returns false at its
// first mismatch.
bool window_matches(std::string_view glob, std::string_view label) {
    // Iterative wildcard match: remember the last "*" and retry from there.
    size_t g = 0, l = 0, star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = l;
        } else if (g < glob.size() && glob[g] == label[l]) {
            ++g;
            ++l;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            l = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

bool permitted(const std::vector<PermissionEntry>& table, std::string_view command, std::string_view window_label,
               const url::Url& page_url) {
    // Rows are checked in table order, and the context is tested before any window glob. A command
    // with no rows, including any unknown name, falls through to false.
    for (const PermissionEntry& entry : table) {
        if (entry.command != command || !context_matches(entry, page_url)) continue;
        for (const std::string& glob : entry.windows) {
            if (window_matches(glob, window_label)) return true;
        }
    }
    return false;
}

}  // namespace zavo::manifest
