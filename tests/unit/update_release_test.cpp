// The release manifest and the version rule: semantic-version order as
// semver.org 2.0.0 gives it, the manifest's members and their texts, the
// platform keys and the fallback text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "update/release.h"
#include "update/version.h"

namespace zavo::update {
namespace {

// Parses text the test expects to be a valid version. A failed parse is recorded as a failure
// naming the text, and a default Version is returned so the calling comparison still runs.
Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Version{});
}

// semver.org 11: 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-alpha.beta < 1.0.0-beta
// < 1.0.0-beta.2 < 1.0.0-beta.11 < 1.0.0-rc.1 < 1.0.0, and 1.0.0 < 2.0.0 <
// 2.1.0 < 2.1.1; build metadata only breaks ties.
TEST(Version, OrdersAsTheSemverRulesSay) {
    // The list is strictly ascending, so each neighbouring pair must compare less. "1.0.0-beta.2"
    // < "1.0.0-beta.11" shows numeric identifiers compare as numbers, not text, and "2.1.1" <
    // "10.0.0" shows the same for the major part. Build metadata sorts after the same version
    // without it.
    const std::vector<std::string_view> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
        "1.0.0",       "1.0.0+build.1", "1.0.0+build.2",    "2.0.0",      "2.1.0",        "2.1.1",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i)
        EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(v("1.0.112"), v("1.0.112"));
    // Versions that differ only in build metadata stay unequal, matching the tie-breaking order
    // above.
    EXPECT_NE(v("1.0.0+a"), v("1.0.0"));
}

TEST(Version, ReadsOnlyStrictVersions) {
    // Each text breaks one rule: too few or too many numeric parts, or a leading zero in a number
    // or in a numeric pre-release identifier. Others have an empty pre-release part, build part or
    // identifier, a leading "v", or a non-digit part. The rest use a character outside the allowed
    // set, or have a major number too large to hold.
    for (std::string_view bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1.0.0-a..b",
                                 "v1.0.0", "1.0.x", "1.0.0-a_b", "99999999999999999999.0.0"})
        EXPECT_FALSE(parse_version(bad)) << bad;
    // text() gives back the whole input, pre-release and build metadata included. The build part
    // keeps its leading zeros, which are allowed there but not in numeric pre-release identifiers.
    EXPECT_EQ(v("1.2.3-rc.1+build.007").text(), "1.2.3-rc.1+build.007");
    // Every leading "v" is removed, not just the first.
    EXPECT_EQ(strip_v("vvv1.0.0"), "1.0.0");
}

nlohmann::json manifest(const std::string& text) { return nlohmann::json::parse(text); }

// The "-app" key comes first, so it is the one tried first when both have entries.
const std::vector<std::string> kLinux = {"linux-x86_64-app", "linux-x86_64"};

TEST(Release, ReadsTheVersionUnderEitherNameWithoutItsVs) {
    // read_release drops the leading "v"s from the version text, as strip_v does.
    auto a = read_release(manifest(R"({"version":"vv1.0.113","url":"https://x/p","signature":"s"})"));
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(a->version.text(), "1.0.113");
    // With no "version" member, "name" supplies the version; the notes text is kept as given.
    auto b = read_release(manifest(R"({"name":"1.2.0","notes":"n","url":"https://x/p","signature":"s"})"));
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->version.text(), "1.2.0");
    EXPECT_EQ(b->notes, "n");
}

TEST(Release, ManifestsThatDoNotFitFailWithTheReadersText) {
    struct Case {
        const char* name;
        const char* json;
        const char* error;
    };
    // Without a platforms object, the top-level url and signature are both required; inside
    // platforms, each entry needs its own signature. A day past the month's end fails on range,
    // and a time without an offset fails on format. Wrong content and wrong JSON type give
    // different texts.
    const std::vector<Case> cases = {
        {"no version", R"({"url":"https://x/p","signature":"s"})",
         "the `version` field was not set on the updater response"},
        {"no platforms, no url", R"({"version":"1.0.0","signature":"s"})",
         "the `url` field was not set on the updater response"},
        {"no platforms, no signature", R"({"version":"1.0.0","url":"https://x/p"})",
         "the `signature` field was not set on the updater response"},
        {"entry without signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
         "the `signature` field was not set on the updater response"},
        {"bad date", R"({"version":"1.0.0","pub_date":"2026-02-30T10:00:00Z","url":"https://x/p","signature":"s"})",
         "invalid value for `pub_date`: input is out of range"},
        {"date without offset", R"({"version":"1.0.0","pub_date":"2026-02-03T10:00:00","url":"u","signature":"s"})",
         "invalid value for `pub_date`: input has an invalid format"},
        {"version not semver", R"({"version":"1.0","url":"https://x/p","signature":"s"})",
         "invalid value for `version`: 1.0 is not a semantic version"},
        {"version not text", R"({"version":1,"url":"https://x/p","signature":"s"})",
         "invalid type for `version`: expected a string"},
    };
    for (const Case& c : cases) {
        auto read = read_release(manifest(c.json));
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.error) << c.name;
    }
}

TEST(Release, AcceptsRfc3339DateTimes) {
    // Accepted forms include a lowercase "t", a space as the separator, fractional seconds, a leap
    // second of 60 and an offset with minutes.
    for (std::string_view good : {"2026-12-12T20:28:29Z", "2024-02-29t00:00:00.123+04:00", "2026-01-01 23:59:60-12:30"})
        EXPECT_TRUE(check_rfc3339(good)) << good;
    // Rejected forms: a date alone, February 29 in a non-leap year, hour 24, a dot with no
    // fraction digits, an offset without a colon, and month 13.
    for (std::string_view bad : {"2026-12-12", "2023-02-29T00:00:00Z", "2026-12-12T24:00:00Z", "2026-12-12T20:28:29.Z",
                                 "2026-12-12T20:28:29+0400", "2026-13-01T00:00:00Z"})
        EXPECT_FALSE(check_rfc3339(bad)) << bad;
}

TEST(Release, PlatformKeysAreOsArchWithAndWithoutApp) {
    // Keys are "<os>-<arch>-app" then "<os>-<arch>". build_platform_keys uses the build's own
    // pair, which this test expects to be linux and x86_64.
    EXPECT_EQ(platform_keys("darwin", "x86_64"), (std::vector<std::string>{"darwin-x86_64-app", "darwin-x86_64"}));
    EXPECT_EQ(build_platform_keys(), kLinux);
}

TEST(Release, TheFirstKeyWithAnEntryWinsOrTheFallbackTextListsThemAll) {
    auto both = *read_release(manifest(R"({"version":"1.0.0","platforms":{
        "linux-x86_64":{"url":"https://x/plain","signature":"p"},
        "linux-x86_64-app":{"url":"https://x/app","signature":"a"}}})"));
    // The manifest lists the plain key first, but the -app entry wins because the order of the key
    // list decides, not the manifest order.
    EXPECT_EQ(choose_platform(both, kLinux)->url, "https://x/app");
    auto one = *read_release(manifest(R"({"version":"1.0.0","platforms":{
        "linux-x86_64":{"url":"https://x/plain","signature":"p"}}})"));
    EXPECT_EQ(choose_platform(one, kLinux)->url, "https://x/plain");
    // A null platforms counts as absent, so the top-level url and signature are used.
    auto top = *read_release(manifest(R"({"version":"1.0.0","url":"https://x/top","signature":"t",
        "platforms":null})"));
    EXPECT_EQ(choose_platform(top, kLinux)->url, "https://x/top");
    // With `platforms` present the top-level pair is not used.
    auto neither = *read_release(manifest(R"({"version":"1.0.0","url":"https://x/top","signature":"t",
        "platforms":{"darwin-x86_64":{"url":"https://x/mac","signature":"m"}}})"));
    auto chosen = choose_platform(neither, kLinux);
    ASSERT_FALSE(chosen);
    // The error lists every key tried, quoted and in order.
    EXPECT_EQ(chosen.error(),
              "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");
}

}  // namespace
}  // namespace zavo::update
