#pragma once
// The updater service: one check of the release manifest, the package
// download and its signature check. Obtained afresh for every check from
// the built-in settings and the running program. Every call blocks its
// thread: run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/http.h"
#include "platform/result.h"

namespace zavo::update {

inline constexpr std::string_view kLogTarget = "zavo_crm_lib::updater";
inline constexpr std::string_view kNoReleaseText = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kNoInstallPathText = "Failed to determine updater package extract path.";

struct UpdaterSettings {
    std::string endpoint;  // the manifest address
    std::string pubkey;    // Base64 of the minisign public key file
    bool require_signed_version = true;
    std::string running_version;  // "1.0.112"
    std::string user_agent;       // the updater's package name and version
    std::vector<std::string> platform_keys;
    net::HttpClientOptions http;
    std::filesystem::path executable;  // the running program; empty when unknown
    // Bounds on what the server may make us hold in memory.
    std::size_t max_manifest_bytes = std::size_t{1} << 20;
    std::size_t max_package_bytes = std::size_t{1} << 30;
    // How deep the manifest may nest; checked before it is parsed.
    int max_manifest_depth = 32;
    // Whole deadlines, from the request to the body's end, so that a server
    // that trickles cannot hold a check or a download (and the check flag)
    // for hours: the manifest's; the package's, which allows for its
    // announced size at package_min_rate bytes a second but never less than
    // the floor; and the package's when no size is announced.
    std::chrono::seconds manifest_deadline{120};
    std::chrono::seconds package_deadline_floor{300};
    std::uint64_t package_min_rate = std::uint64_t{16} * 1024;
    std::chrono::seconds package_deadline_unannounced{7200};
};

// The result of a check that found a newer version.
struct UpdateRecord {
    std::string version;  // semantic version without a leading "v"
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    // The manifest as read, shared by every copy of the record.
    std::shared_ptr<const nlohmann::json> raw;
    net::HttpHeaders headers;  // for the package request; none in this build
    std::string pubkey;
    bool require_signed_version = true;
};

// One block of the package body: its length and the announced size
// (nullopt when not announced).
using BlockSeen = std::function<void(std::size_t block, std::optional<std::uint64_t> announced)>;

class Updater {
public:
    // Fails with kNoInstallPathText when the installed folder cannot be known.
    static Result<Updater> create(UpdaterSettings settings);

    const std::filesystem::path& installed() const { return installed_; }

    // An update record, nothing (up to date, or 204), or the error text.
    Result<std::optional<UpdateRecord>> check() const;

    // The package of `record`, with `seen` called once per body block.
    Result<std::string> download(const UpdateRecord& record, const BlockSeen& seen) const;

private:
    Updater(UpdaterSettings settings, net::HttpClient client, std::filesystem::path installed)
        : settings_(std::move(settings)), client_(std::move(client)), installed_(std::move(installed)) {}

    UpdaterSettings settings_;
    net::HttpClient client_;
    std::filesystem::path installed_;
};

// The "Content-Length" value as a size: decimal digits (a leading "+"
// allowed) within 64 bits and not 0; otherwise not announced.
std::optional<std::uint64_t> announced_size(const std::string* content_length);

// Whether the JSON text nests arrays and objects at most `max_depth` deep,
// judged by its brackets outside strings alone, before any parser sees it.
bool json_depth_within(std::string_view text, int max_depth);

// The package's whole deadline for its announced size (nullopt: not announced).
std::chrono::seconds package_deadline(const UpdaterSettings& settings, std::optional<std::uint64_t> announced);

// "`Download request failed with status: 404 Not Found`".
std::string download_status_text(const net::HttpStatus& status);

// Checks the package against the record's signature with the record's key
// and the signed-version rule.
Result<void> verify_package(std::string_view package, const UpdateRecord& record);

}  // namespace zavo::update
