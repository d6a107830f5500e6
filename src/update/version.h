#pragma once
// Semantic versions (semver.org 2.0.0) as the updater reads and orders them:
// major, minor and patch numerically, then the pre-release identifiers (a
// version with them orders below the same version without), then the build
// metadata as the last tie-break, so that no two different texts are equal.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::update {

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;    // dot-separated identifiers
    std::vector<std::string> build;  // dot-separated identifiers

    std::string text() const;  // "1.2.3-rc.1+build.5"
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// The text without any number of leading "v" characters.
std::string_view strip_v(std::string_view text);

// A strict semantic version (no leading "v"); nullopt when it does not read.
std::optional<Version> parse_version(std::string_view text);

}  // namespace zavo::update
