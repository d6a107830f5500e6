/*
 * Turns the update server's manifest JSON into a Release, checking each field's type and failing
 * with a text that names the field, then picks this build's platform entry. read_release takes the
 * version from "version", or from "name" when that is absent or null, and passes it through
 * strip_v. It also reads the optional notes and a pub_date that check_rfc3339 must accept. Finally
 * it reads either a "platforms" map of url/signature pairs or one top-level pair. choose_platform
 * looks up the build's keys in that map in order, or hands back the top-level pair when no map was
 * read.
 */
#include "update/release.h"

#include <fmt/format.h>

#include "platform/url/url.h"

namespace zavo::update {
namespace {

std::string not_set(std::string_view field) {
    return fmt::format("the `{}` field was not set on the updater response", field);
}

// An optional string member: absent or null gives nullopt; another type fails.
Result<std::optional<std::string>> string_field(const nlohmann::json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) return fail(fmt::format("invalid type for `{}`: expected a string", key));
    return std::optional<std::string>(found->get<std::string>());
}

Result<std::string> url_field(const nlohmann::json& object) {
    auto text = ZAVO_TRY(string_field(object, "url"));
    if (!text) return fail(not_set("url"));
    // The text only has to parse; the stored value is the text as given, not a parsed form.
    if (!url::parse(*text)) return fail(fmt::format("invalid value for `url`: {} is not a URL", *text));
    return std::move(*text);
}

Result<PlatformEntry> read_entry(const nlohmann::json& object) {
    if (!object.is_object()) return fail("invalid type for a platform entry: expected an object");
    auto url = ZAVO_TRY(url_field(object));
    auto signature = ZAVO_TRY(string_field(object, "signature"));
    if (!signature) return fail(not_set("signature"));
    return PlatformEntry{std::move(url), std::move(*signature)};
}

Result<Version> read_version(const nlohmann::json& document) {
    auto text = ZAVO_TRY(string_field(document, "version"));
    // A "version" of another type fails at once, so "name" is read only when "version" is absent
    // or null.
    if (!text) text = ZAVO_TRY(string_field(document, "name"));
    if (!text) return fail(not_set("version"));
    auto version = parse_version(strip_v(*text));
    if (!version) return fail(fmt::format("invalid value for `version`: {} is not a semantic version", *text));
    return std::move(*version);
}

Result<std::map<std::string, PlatformEntry>> read_platforms(const nlohmann::json& object) {
    if (!object.is_object()) return fail("invalid type for `platforms`: expected an object");
    std::map<std::string, PlatformEntry> entries;
    // Entries are read in the object's order, and the first invalid entry fails the whole map with
    // its own error.
    for (const auto& [key, value] : object.items()) entries.emplace(key, ZAVO_TRY(read_entry(value)));
    return entries;
}

// Two digits from `at`, or -1.
int two_digits(std::string_view s, std::size_t at) {
    // The size test comes first so that both reads stay inside `s`; "07" at 0 gives 7, "7x" gives
    // -1.
    if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return -1;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in(int year, int month) {
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Callers test that month is 1 to 12 before this index; February of a leap year gets 29.
    return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

// full-date "T" partial-time time-offset; the separator may also be "t" or
// a space (RFC 3339 5.6 and its note), the offset "Z", "z" or +hh:mm.
Result<void> check_rfc3339(std::string_view s) {
    const int century = two_digits(s, 0), year2 = two_digits(s, 2);
    // Twenty characters is the shortest accepted form, four-digit year through seconds plus "Z",
    // so every fixed index read below exists.
    if (century < 0 || year2 < 0 || s.size() < 20 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':')
        return fail("input has an invalid format");
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return fail("input has an invalid format");
    const int year = century * 100 + year2, month = two_digits(s, 5), day = two_digits(s, 8);
    const int hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
    if (month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return fail("input has an invalid format");
    // A second of 60 admits a leap second, and the day limit uses the parsed year.
    if (month < 1 || month > 12 || day < 1 || day > days_in(year, month) || hour > 23 || minute > 59 || second > 60)
        return fail("input is out of range");
    std::size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        // `digits` keeps the first fraction position, so a "." with no digit after it fails.
        const std::size_t digits = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == digits) return fail("input has an invalid format");
    }
    std::string_view offset = s.substr(at);
    if (offset == "Z" || offset == "z") return {};
    // Whatever follows the seconds and fraction must be exactly "+hh:mm" or "-hh:mm".
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':')
        return fail("input has an invalid format");
    const int off_hour = two_digits(offset, 1), off_minute = two_digits(offset, 4);
    if (off_hour < 0 || off_minute < 0) return fail("input has an invalid format");
    if (off_hour > 23 || off_minute > 59) return fail("input is out of range");
    return {};
}

Result<Release> read_release(const nlohmann::json& document) {
    if (!document.is_object()) return fail("invalid type for the updater response: expected an object");
    Release release;
    release.version = ZAVO_TRY(read_version(document));
    release.notes = ZAVO_TRY(string_field(document, "notes"));
    release.pub_date = ZAVO_TRY(string_field(document, "pub_date"));
    if (release.pub_date) {
        auto valid = check_rfc3339(*release.pub_date);
        if (!valid) return fail(fmt::format("invalid value for `pub_date`: {}", valid.error()));
    }
    auto platforms = document.find("platforms");
    // A present, non-null "platforms" that is not an object fails; otherwise url and signature are
    // required at the top level.
    if (platforms != document.end() && !platforms->is_null()) {
        release.platforms = ZAVO_TRY(read_platforms(*platforms));
    } else {
        release.everywhere = ZAVO_TRY(read_entry(document));
    }
    return release;
}

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch) {
    std::string base = fmt::format("{}-{}", os, arch);
    // The "-app" key is tried first; for "linux" and "x86_64" this gives "linux-x86_64-app", then
    // "linux-x86_64".
    return {base + "-app", base};
}

std::vector<std::string> build_platform_keys() {
#if defined(__APPLE__)
    constexpr std::string_view kOs = "darwin";
#else
    constexpr std::string_view kOs = "linux";
#endif
#if defined(__aarch64__)
    constexpr std::string_view kArch = "aarch64";
#else
    constexpr std::string_view kArch = "x86_64";
#endif
    return platform_keys(kOs, kArch);
}

Result<PlatformEntry> choose_platform(const Release& release, const std::vector<std::string>& keys) {
    for (const std::string& key : keys) {
        // read_release sets either `platforms` or `everywhere`, so without a map the top-level
        // pair comes back on the first key; an empty key list skips the loop and ends in the
        // error.
        if (!release.platforms) return *release.everywhere;
        if (auto found = release.platforms->find(key); found != release.platforms->end()) return found->second;
    }
    std::string tried;
    // The keys are quoted and joined with ", ", e.g. "linux-x86_64-app", "linux-x86_64".
    for (const std::string& key : keys) tried += fmt::format("{}\"{}\"", tried.empty() ? "" : ", ", key);
    return fail(
        fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", tried));
}

}  // namespace zavo::update
