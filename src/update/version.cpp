/*
 * Parses and orders semantic versions. parse_version splits off build metadata at the first '+',
 * then a pre-release at the first '-', and then requires exactly three numeric core parts.
 * operator<=> compares the core numbers, then the pre-release, then the build identifiers, and
 * Version::text rebuilds the text. The helpers check identifiers and compare identifier lists
 * without converting long numeric identifiers to integers.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace zavo::update {
namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> number(std::string_view s) {
    // Leading zeros such as "01" fail, as does any value from_chars cannot fit in 64 bits.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Keeps empty parts: "1..2" gives three parts and "" gives one, so callers must reject empty parts
// themselves.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

// Dot-separated identifiers; numeric ones of the pre-release without leading zeros.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool pre_release) {
    std::vector<std::string> out;
    for (std::string_view id : split(s, '.')) {
        // An empty identifier, as in "1.0.0-" or "1.0.0-a..b", makes the whole version unreadable.
        if (id.empty() || !std::all_of(id.begin(), id.end(), identifier_char)) return std::nullopt;
        // Build identifiers may be all digits with leading zeros; only pre-release ones must pass
        // number().
        if (pre_release && all_digits(id) && !number(id)) return std::nullopt;
        out.emplace_back(id);
    }
    return out;
}

// Identifiers compared as semver 11.4: numeric below alphanumeric, numbers
// numerically, text in ASCII order, a shorter list below a longer equal one.
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const bool a_num = all_digits(a[i]), b_num = all_digits(b[i]);
        if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        // Pre-release numbers have no leading zeros, so the longer digit string is the larger
        // number, and equal lengths compare correctly as text: "2" orders below "10".
        if (a_num && a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
        if (auto order = a[i].compare(b[i]) <=> 0; order != 0) return order;
    }
    // When every shared identifier is equal, the shorter list orders first, so "alpha" orders
    // below "alpha.1".
    return a.size() <=> b.size();
}

}  // namespace

// Removes every leading "v", so "vv1.0.0" becomes "1.0.0".
std::string_view strip_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

std::optional<Version> parse_version(std::string_view text) {
    Version v;
    // The '+' is found first, so a '-' inside build metadata stays there: "1.0.0-rc.1+b-5" gives
    // the pre-release rc, 1 and the build b-5.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre = std::move(*pre);
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0)
        return order;
    // A pre-release orders below its release.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_ids(a.pre, b.pre); order != 0) return order;
    // Build metadata is compared too, so two versions that differ only in their build are unequal
    // and ordered.
    return compare_ids(a.build, b.build);
}

std::string Version::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // Writes the lead before the first identifier and dots between the rest; an empty list adds
    // nothing. Example: pre-release rc, 1 and build b on 1.2.3 give "1.2.3-rc.1+b".
    auto join = [&out](char lead, const std::vector<std::string>& ids) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += ids[i];
        }
    };
    join('-', pre);
    join('+', build);
    return out;
}

}  // namespace zavo::update
