#pragma once
// The release manifest ("latest.json") as the update server publishes it,
// the platform keys of this build and the choice of the platform entry.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "update/version.h"

namespace zavo::update {

struct PlatformEntry {
    std::string url;
    std::string signature;  // Base64 of the minisign signature file
};

struct Release {
    Version version;  // read after leading "v"s are removed
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;  // RFC 3339, checked
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<PlatformEntry> everywhere;  // the top-level pair, used without `platforms`
};

// Reads the manifest object; fails with the reader's text ("the `url` field
// was not set on the updater response", "invalid value for `pub_date`: ...").
Result<Release> read_release(const nlohmann::json& document);

// Checks an RFC 3339 date-time; the error says what is wrong.
Result<void> check_rfc3339(std::string_view text);

// The keys a build tries, in order: "<os>-<arch>-app", then "<os>-<arch>".
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch);
// This build's keys ("linux-x86_64-app", "linux-x86_64" here).
std::vector<std::string> build_platform_keys();

// The first key with an entry wins; the error lists the keys tried.
Result<PlatformEntry> choose_platform(const Release& release, const std::vector<std::string>& keys);

}  // namespace zavo::update
