#pragma once
// Capabilities and the permission table: which page, in which window, may
// call which command. The command bridge applies permitted() to every page
// call before the dispatcher sees it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace zavo::manifest {

// The platform commands that pages may call; the platform serves them itself.
inline constexpr std::string_view kEventListen = "plugin:event|listen";
inline constexpr std::string_view kEventUnlisten = "plugin:event|unlisten";
inline constexpr std::string_view kWindowShow = "plugin:window|show";

enum class Context {
    Local,   // page served by the application's own scheme
    Remote,  // page URL matches the capability's URL pattern
};

struct Capability {
    std::string name;
    Context context;
    std::string url_pattern;               // Remote only, e.g. "https://crm.zavo.am/*"
    std::vector<std::string> windows;      // window label globs ("*" wildcard)
    std::vector<std::string> permissions;  // "allow-…" names and platform commands
};

// One row of the resolved table: one command granted by one capability.
struct PermissionEntry {
    std::string command;
    Context context;
    std::string url_pattern;
    std::vector<std::string> windows;
};

// The application's 22 commands, in the dispatcher's table order.
const std::vector<std::string>& app_command_names();

// "allow-" or "deny-" followed by the command name with "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// Every published permission: allow- and deny- for each app command.
std::vector<std::string> published_permissions();

// The enabled capabilities, in order: local, crm, receipt.
std::vector<Capability> capabilities();

// The capabilities resolved to command names, in capability order.
std::vector<PermissionEntry> permission_table();

// Glob match of a window label; "*" matches any run of characters.
bool window_matches(std::string_view glob, std::string_view label);

// True when some entry of `table` for the command has a context matching the
// page URL and a window glob matching the label. Unknown commands are refused.
bool permitted(const std::vector<PermissionEntry>& table, std::string_view command, std::string_view window_label,
               const url::Url& page_url);

}  // namespace zavo::manifest
