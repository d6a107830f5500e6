// The URL parser against the web-platform-tests URL data (urltestdata.json,
// toascii.json), plus a table of the URLs this application depends on.
#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using zavo::url::Url;

// The data files live in tests/data/url, so every checkout runs them.
std::filesystem::path url_testdata(const char* name) {
    return std::filesystem::path(ZAVO_TESTS_DIR) / "data/url" / name;
}

std::optional<json> load_url_testdata(const char* name) {
    std::ifstream in(url_testdata(name));
    if (!in) return std::nullopt;
    return json::parse(in);
}

// Cases whose expected result follows a newer UTS #46 mapping table than the
// one in ICU 72, Debian 12's ICU (Unicode 15.0): code points that table
// still disallows are mapped or ignored from Unicode 15.1 on, and U+1E9E maps
// to U+00DF there instead of "ss". Each entry is checked to still fail, so
// the list cannot go stale when ICU is upgraded.
struct Exclusion {
    const char* input;
    const char* reason;
};
constexpr const char* kNewerMapping = "mapping of a newer UTS #46 table than ICU 72's (Unicode 15.0)";
const Exclusion kIdnaExclusions[] = {
    {"\u04C0.com", kNewerMapping},                                               // maps to U+04CF; disallowed in ICU 72
    {"\u2183.com", kNewerMapping},                                               // maps to U+2184; disallowed in ICU 72
    {"\U0002F868.com", kNewerMapping},                                           // maps to U+36FC; disallowed in ICU 72
    {"\u1E9E.com", kNewerMapping},                                               // maps to U+00DF; "ss" in ICU 72
    {"\u1E9E.foo.com", kNewerMapping},    {"look\u180Eout.net", kNewerMapping},  // ignored; disallowed in ICU 72
    {"look\u206Bout.net", kNewerMapping},
};

const Exclusion* find_exclusion(const std::string& input) {
    for (const auto& exclusion : kIdnaExclusions)
        if (input == exclusion.input) return &exclusion;
    return nullptr;
}

struct Tally {
    int passed = 0, excluded = 0, total = 0;
    std::vector<std::string> failures;  // inputs that failed, for one clear message

    void report(const char* file) const {
        std::cout << file << ": " << passed << " passed / " << excluded << " excluded / " << total << " total\n";
        EXPECT_GT(total, 0) << file << " holds no cases";
        std::string list;
        for (const auto& input : failures) list += "  " + input + "\n";
        EXPECT_TRUE(failures.empty()) << failures.size() << " failing inputs:\n" << list;
    }
};

// Compares every component the data gives; returns the mismatches as text.
std::string mismatches(const json& expected, const std::optional<Url>& url) {
    if (expected.value("failure", false)) return url ? "parsed as " + url->href() : "";
    if (!url) return "failed to parse";
    const std::pair<const char*, std::string> actual[] = {
        {"href", url->href()},         {"origin", url->origin()},    {"protocol", url->protocol()},
        {"username", url->username},   {"password", url->password},  {"host", url->host_port()},
        {"hostname", url->hostname()}, {"port", url->port_string()}, {"pathname", url->pathname()},
        {"search", url->search()},     {"hash", url->hash()},
    };
    std::string out;
    for (const auto& [key, value] : actual) {
        if (!expected.contains(key)) continue;
        auto want = expected[key].get<std::string>();
        if (want != value) out += std::string(key) + ": want \"" + want + "\" got \"" + value + "\"; ";
    }
    return out;
}

std::string run_urltestdata_case(const json& test) {
    std::optional<Url> base;
    if (!test["base"].is_null()) {
        base = zavo::url::parse(test["base"].get<std::string>());
        if (!base) return "base did not parse";
    }
    auto url = zavo::url::parse(test["input"].get<std::string>(), base ? &*base : nullptr);
    return mismatches(test, url);
}

// As the web-platform-tests do it: the input as the host of an https URL,
// and also straight through domain to ASCII.
std::string run_toascii_case(const json& test) {
    auto input = test["input"].get<std::string>();
    std::optional<std::string> want;
    if (!test["output"].is_null()) want = test["output"].get<std::string>();
    std::string out;
    auto url = zavo::url::parse("https://" + input + "/x");
    if (!want && url) out += "URL parsed with host " + url->hostname() + "; ";
    if (want && !url) out += "URL failed to parse; ";
    if (want && url && (url->hostname() != *want || url->pathname() != "/x"))
        out += "URL host " + url->hostname() + "; ";
    auto ascii = zavo::url::domain_to_ascii(input);
    if (ascii != want) out += "domain_to_ascii gave " + ascii.value_or("failure") + "; ";
    return out;
}

template <class RunCase>
void run_data_file(const char* file, RunCase run_case) {
    auto data = load_url_testdata(file);
    ASSERT_TRUE(data) << "cannot read " << url_testdata(file);
    ASSERT_TRUE(data->is_array()) << url_testdata(file) << " is not a list of cases";
    Tally tally;
    for (const auto& test : *data) {
        if (!test.is_object()) continue;  // comments
        ++tally.total;
        auto input = test["input"].get<std::string>();
        std::string problems = run_case(test);
        if (const auto* exclusion = find_exclusion(input)) {
            ++tally.excluded;
            EXPECT_FALSE(problems.empty()) << "excluded input \"" << input << "\" (" << exclusion->reason
                                           << ") passes now: remove it from the list";
            continue;
        }
        if (problems.empty())
            ++tally.passed;
        else
            tally.failures.push_back("\"" + input + "\": " + problems);
    }
    tally.report(file);
}

TEST(UrlStandardData, UrlTestData) { run_data_file("urltestdata.json", run_urltestdata_case); }

TEST(UrlStandardData, ToAscii) { run_data_file("toascii.json", run_toascii_case); }

// Domain to ASCII with the options the URL Standard gives UTS #46: hyphens
// anywhere and labels past 63 bytes are fine; the bidi rule holds across the
// labels of a domain that has a right-to-left one. Expected A-labels are the
// RFC 3492 Punycode of the lower-cased labels.
struct DomainCase {
    std::string input;
    std::optional<std::string> ascii;  // nullopt: failure
};

TEST(UrlParser, DomainToAsciiKeepsTheStandardsOptions) {
    std::string many_labels, many_a_labels;  // the A-labels are over twice as long
    for (int i = 0; i < 40; ++i) {
        many_labels += "\u00E9.";
        many_a_labels += "xn--9ca.";
    }
    const DomainCase cases[] = {
        {"-\u00E9.com", "xn----bga.com"},      // leading hyphen
        {"\u00E9-.com", "xn----9fa.com"},      // trailing hyphen
        {"a\u00E9--.com", "xn--a---bma.com"},  // hyphens in the 3rd and 4th place
        {"-\u00C9.com", "xn----bga.com"},      // mapped to lower case first
        {std::string(61, 'a') + "\u00E9.com",  // a 62-character label, 69 bytes as an A-label
         "xn--" + std::string(61, 'a') + "-0mf.com"},
        {many_labels + "com", many_a_labels + "com"},
        {"a.\u064A", "a.xn--mhb"},    // left-to-right label fine beside an Arabic one
        {"0a.\u064A", std::nullopt},  // "0a" breaks the bidi rule in that domain
        {"\u064A.0a", std::nullopt},
        {"xn--a.\u00E9", std::nullopt},  // invalid Punycode is checked once ICU runs
        {"\u00E9.xn--a", std::nullopt},
    };
    for (const auto& domain : cases) {
        SCOPED_TRACE(domain.input);
        EXPECT_EQ(zavo::url::domain_to_ascii(domain.input), domain.ascii);
        auto url = zavo::url::parse("https://" + domain.input + "/");
        EXPECT_EQ(url ? std::optional(url->hostname()) : std::nullopt, domain.ascii) << "as the host of a URL";
    }
}

// URLs the application's own decisions rest on: origins compared as text,
// its own scheme, the local server, user info and the address forms a page
// could use to look like another host. Expected values follow the standard.
struct OwnCase {
    const char* input;
    const char* base;  // nullptr: no base
    const char* href;  // nullptr: parsing fails
    const char* origin;
    const char* hostname;
};
const OwnCase kOwnCases[] = {
    {"https://crm.zavo.am:443/auth", nullptr, "https://crm.zavo.am/auth", "https://crm.zavo.am", "crm.zavo.am"},
    {"HTTPS://CRM.Zavo.AM", nullptr, "https://crm.zavo.am/", "https://crm.zavo.am", "crm.zavo.am"},
    {"https://crm.zavo.am:8443/", nullptr, "https://crm.zavo.am:8443/", "https://crm.zavo.am:8443", "crm.zavo.am"},
    {"http://crm.zavo.am/", nullptr, "http://crm.zavo.am/", "http://crm.zavo.am", "crm.zavo.am"},
    {"https://crm.zavo.am./", nullptr, "https://crm.zavo.am./", "https://crm.zavo.am.", "crm.zavo.am."},
    {"https://user:secret@crm.zavo.am/", nullptr, "https://user:secret@crm.zavo.am/", "https://crm.zavo.am",
     "crm.zavo.am"},
    {"https://us er:p@ss@crm.zavo.am/", nullptr, "https://us%20er:p%40ss@crm.zavo.am/", "https://crm.zavo.am",
     "crm.zavo.am"},
    {"https://crm.zavo.am:443@evil.example/", nullptr, "https://crm.zavo.am:443@evil.example/", "https://evil.example",
     "evil.example"},
    {"about:blank", nullptr, "about:blank", "null", ""},
    {"zavo://localhost/index.html?view=settings", nullptr, "zavo://localhost/index.html?view=settings", "null",
     "localhost"},
    {"http://localhost:1430", nullptr, "http://localhost:1430/", "http://localhost:1430", "localhost"},
    {"http://localhost:80/", nullptr, "http://localhost/", "http://localhost", "localhost"},
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1"},
    {"http://0177.0.0.1./", nullptr, "http://127.0.0.1/", "http://127.0.0.1", "127.0.0.1"},
    {"http://192.168.0.257/", nullptr, nullptr, nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr, nullptr, nullptr},
    {"http://1.2.3.09/", nullptr, nullptr, nullptr, nullptr},
    {"http://[0:0:0:0:0:0:0:1]:1430/", nullptr, "http://[::1]:1430/", "http://[::1]:1430", "[::1]"},
    {"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/", "http://[::ffff:7f00:1]", "[::ffff:7f00:1]"},
    {"http://[::1/", nullptr, nullptr, nullptr, nullptr},
    {"https://faß.de/", nullptr, "https://xn--fa-hia.de/", "https://xn--fa-hia.de", "xn--fa-hia.de"},
    {"blob:https://crm.zavo.am/0d1e", nullptr, "blob:https://crm.zavo.am/0d1e", "https://crm.zavo.am", ""},
    {"file:///home/user/receipt.html", nullptr, "file:///home/user/receipt.html", "null", ""},
    {"mailto:support@zavo.am", nullptr, "mailto:support@zavo.am", "null", ""},
    {"https://\u00E9%00.zavo.am/", nullptr, nullptr, nullptr, nullptr},
    {"https://", nullptr, nullptr, nullptr, nullptr},
    {"http://exa mple.com/", nullptr, nullptr, nullptr, nullptr},
    {"http://localhost:65536/", nullptr, nullptr, nullptr, nullptr},
    {"//crm.zavo.am/", nullptr, nullptr, nullptr, nullptr},
    {"/img/a.png", "https://crm.zavo.am/", "https://crm.zavo.am/img/a.png", "https://crm.zavo.am", "crm.zavo.am"},
    {"//api.zavo.am/r/1.png", "https://crm.zavo.am/", "https://api.zavo.am/r/1.png", "https://api.zavo.am",
     "api.zavo.am"},
    {"../../x?a#b", "https://crm.zavo.am/a/b/c", "https://crm.zavo.am/x?a#b", "https://crm.zavo.am", "crm.zavo.am"},
};

TEST(UrlParser, UrlsTheApplicationDependsOn) {
    for (const auto& own : kOwnCases) {
        SCOPED_TRACE(own.input);
        std::optional<Url> base;
        if (own.base) base = zavo::url::parse(own.base);
        auto url = zavo::url::parse(own.input, base ? &*base : nullptr);
        if (!own.href) {
            EXPECT_FALSE(url) << "parsed as " << url->href();
            continue;
        }
        ASSERT_TRUE(url);
        EXPECT_EQ(url->href(), own.href);
        EXPECT_EQ(url->origin(), own.origin);
        EXPECT_EQ(url->hostname(), own.hostname);
    }
}

TEST(UrlParser, KeepsComponentsApart) {
    auto url = zavo::url::parse("https://us er:p@ss@crm.zavo.am:8443/a/./b/../c?q=1#top");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->username, "us%20er");
    EXPECT_EQ(url->password, "p%40ss");
    EXPECT_EQ(url->host, "crm.zavo.am");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "top");

    auto blank = zavo::url::parse("about:blank");
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->has_opaque_path);
    EXPECT_EQ(blank->opaque_path, "blank");
    EXPECT_FALSE(blank->host);
    EXPECT_FALSE(blank->query);
}

TEST(UrlParser, ReadsInvalidUtf8AsReplacementCharacter) {
    auto url = zavo::url::parse("https://crm.zavo.am/\xFF\xC3?\xE2\x82");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), "https://crm.zavo.am/%EF%BF%BD%EF%BF%BD?%EF%BF%BD");
    EXPECT_FALSE(zavo::url::parse("https://crm\xFF.zavo.am/"));  // U+FFFD is no valid host
}

}  // namespace
