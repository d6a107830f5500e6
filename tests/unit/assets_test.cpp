/*
 * Checks how request paths are mapped to embedded web assets and what the built asset table holds.
 * FixtureTable builds small Brotli-compressed tables at test time, so the fallback order of
 * lookup_asset, its empty result when no page exists and its size checks can be tested on known
 * bodies. The EmbeddedAssets tests then look at the real table from embedded_assets(). They check
 * its twelve files and their MIME types, and that each file is served as itself at its recorded
 * size. They also check that the two script hashes equal SHA-256 sources of the served scripts,
 * and that the page loads its only script by src.
 */
#include "manifest/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zavo::manifest {
namespace {

// A small table with the names the fallbacks need, compressed at test time.
class FixtureTable {
public:
    // Each body is "body of " plus its path, so a test can tell from the served body which entry
    // was chosen.
    explicit FixtureTable(std::vector<std::string> paths) {
        for (std::string& path : paths) {
            std::string body = "body of " + path;
            // BrotliEncoderMaxCompressedSize bounds the output, and out_size goes in as the buffer
            // capacity and comes back as the number of bytes written, which the resize trims to.
            std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(body.size()));
            std::size_t out_size = out.size();
            EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                              body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                                              &out_size, out.data()));
            out.resize(out_size);
            paths_.push_back(std::move(path));
            bodies_.push_back(std::move(out));
            sizes_.push_back(body.size());
        }
        // Entries are made only once every vector is filled, so no later push_back can reallocate
        // storage an entry refers to; a path ending in ".html" gets the HTML MIME type.
        for (std::size_t i = 0; i < paths_.size(); ++i) {
            bool html = paths_[i].ends_with(".html");
            entries_.push_back({paths_[i], html ? "text/html; charset=utf-8" : "text/plain", bodies_[i].data(),
                                bodies_[i].size(), sizes_[i]});
        }
    }
    // table() is the read-only view lookup_asset takes, and entries() gives write access so a test
    // can break a recorded size.
    std::span<const EmbeddedAsset> table() const { return entries_; }
    std::vector<EmbeddedAsset>& entries() { return entries_; }

private:
    std::vector<std::string> paths_;
    std::vector<std::vector<unsigned char>> bodies_;
    std::vector<std::size_t> sizes_;
    std::vector<EmbeddedAsset> entries_;
};

TEST(AssetLookup, FollowsTheFallbackOrder) {
    FixtureTable fixture({"/index.html", "/docs.html", "/guide/index.html", "/page", "/page.html", "/a b.txt",
                          "/100%.txt", "/fonts/x.woff2"});
    struct Case {
        const char* request;
        const char* served;
    };
    // For "/docs" no entry matches as is, so ".html" is added; "/guide" gains "/index.html";
    // "/page" matches as is, so "/page.html" is never tried. "/docs//" loses one slash, and
    // "/docs/" then matches nothing and falls back to the page.
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/index.html/", "/index.html"},  // one trailing slash dropped
        {"/docs", "/docs.html"},          // + ".html"
        {"/docs/", "/docs.html"},
        {"/guide", "/guide/index.html"},  // + "/index.html"
        {"/guide/", "/guide/index.html"},
        {"/page", "/page"},  // the path as is wins over + ".html"
        {"/page.html", "/page.html"},
        {"/a%20b.txt", "/a b.txt"},  // percent-decoded
        {"/%64ocs", "/docs.html"},   // decoded before the fallbacks
        {"/fonts%2Fx.woff2", "/fonts/x.woff2"},
        {"/100%.txt", "/100%.txt"},        // a stray "%" stays as it is
        {"/docs//", "/index.html"},        // only one trailing slash is dropped
        {"/nothing/here", "/index.html"},  // unknown paths get the page
        {"/index.html%3Fview=receipt", "/index.html"},
        {"/%2e%2e/index.html", "/index.html"},
    };
    for (const Case& c : cases) {
        auto served = lookup_asset(fixture.table(), c.request);
        // The path, the decompressed body and the HTML flag must all belong to the entry the
        // fallbacks reach.
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->body, std::string("body of ") + c.served) << c.request;
        EXPECT_EQ(served->is_html, served->path.ends_with(".html")) << c.request;
    }
}

// Without "/index.html" the last fallback has nothing to give, so unknown paths and "/" find
// nothing, while "/docs" still reaches "/docs.html" through the ".html" fallback.
TEST(AssetLookup, FindsNothingWhenTheTableHasNoPage) {
    FixtureTable fixture({"/docs.html"});
    EXPECT_FALSE(lookup_asset(fixture.table(), "/missing"));
    EXPECT_FALSE(lookup_asset(fixture.table(), "/"));
    EXPECT_TRUE(lookup_asset(fixture.table(), "/docs"));
}

// Raising the recorded size by one makes it disagree with the decompressed length, and the lookup
// throws std::logic_error.
TEST(AssetLookup, BodyOfTheWrongSizeIsABrokenBuild) {
    FixtureTable fixture({"/index.html"});
    fixture.entries()[0].size += 1;
    EXPECT_THROW(lookup_asset(fixture.table(), "/"), std::logic_error);
}

// Plain entries are served byte for byte as stored; the "/index.html" entry only gives the table
// its page, and "/short.woff2" records one byte more than it stores.
TEST(AssetLookup, PlainAssetsAreServedAsStored) {
    const std::string font = "wOF2 font bytes";
    const auto* bytes = reinterpret_cast<const unsigned char*>(font.data());
    std::vector<EmbeddedAsset> table = {
        {"/index.html", "text/html; charset=utf-8", bytes, font.size(), font.size(), Stored::Plain},
        {"/font.woff2", "font/woff2", bytes, font.size(), font.size(), Stored::Plain},
        {"/short.woff2", "font/woff2", bytes, font.size(), font.size() + 1, Stored::Plain},
    };
    auto served = lookup_asset(table, "/font.woff2");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->body, font);
    EXPECT_FALSE(served->is_html);
    // A stored size that differs from the recorded one is a broken build too.
    EXPECT_THROW(lookup_asset(table, "/short.woff2"), std::logic_error);
}

// Looks the path up in the real table and expects it to be served as itself, not through a
// fallback; on no result it returns an empty string, so the calling test goes on after the
// recorded failure.
std::string served_body(std::string_view path) {
    auto served = lookup_asset(path);
    EXPECT_TRUE(served) << path;
    EXPECT_EQ(served->path, path);
    return served ? served->body : std::string();
}

// Returns the first embedded path that fully matches the pattern; bundle names carry a part
// matched by [\w-]+, so the tests find them by pattern instead of a fixed name.
std::string path_matching(const char* pattern) {
    const std::regex re(pattern);
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (std::regex_match(std::string(asset.path), re)) return std::string(asset.path);
    }
    ADD_FAILURE() << "no asset matches " << pattern;
    return {};
}

// No path can match two of these patterns, so twelve assets with each pattern hit exactly once
// means every asset is one of the listed files.
TEST(EmbeddedAssets, AreExactlyTheTwelveServedFiles) {
    // pattern -> MIME type
    const std::map<std::string, std::string> expected = {
        {"/index\\.html", "text/html; charset=utf-8"},
        {"/assets/index-[\\w-]+\\.js", "text/javascript"},
        {"/assets/index-[\\w-]+\\.css", "text/css"},
        {"/assets/receipt-[\\w-]+\\.js", "text/javascript"},
        {"/brand\\.svg", "image/svg+xml"},
        {"/fonts/latin\\.woff2", "font/woff2"},
        {"/fonts/latin-ext\\.woff2", "font/woff2"},
        {"/fonts/cyrillic\\.woff2", "font/woff2"},
        {"/fonts/cyrillic-ext\\.woff2", "font/woff2"},
        {"/fonts/noto-sans-armenian\\.woff2", "font/woff2"},
        {"/fonts/OFL-License\\.txt", "text/plain; charset=utf-8"},
        {"/fonts/NotoSansArmenian-OFL\\.txt", "text/plain; charset=utf-8"},
    };
    ASSERT_EQ(embedded_assets().size(), 12u);
    std::map<std::string, int> hits;
    for (const EmbeddedAsset& asset : embedded_assets()) {
        const std::string path(asset.path);
        for (const auto& [pattern, mime] : expected) {
            if (!std::regex_match(path, std::regex(pattern))) continue;
            ++hits[pattern];
            EXPECT_EQ(asset.mime, mime) << path;
        }
        auto served = lookup_asset(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->path, path);
        // For Brotli entries the recorded size is the decompressed length, so this checks the
        // whole body came out.
        EXPECT_EQ(served->body.size(), asset.size) << path;
        EXPECT_EQ(served->is_html, path == "/index.html") << path;
        // WOFF2 is compressed inside already: kept as it is.
        EXPECT_EQ(asset.stored, path.ends_with(".woff2") ? Stored::Plain : Stored::Brotli) << path;
        if (path.ends_with(".woff2")) {
            EXPECT_TRUE(served->body.starts_with("wOF2")) << path;
        }
        if (path.ends_with(".txt")) {
            EXPECT_NE(served->body.find("SIL Open Font License"), std::string::npos) << path;
        }
    }
    for (const auto& [pattern, mime] : expected) EXPECT_EQ(hits[pattern], 1) << pattern;
}

// Builds a CSP hash source, "'sha256-" plus standard base64 plus "'". The 32-byte digest is 44
// base64 characters with padding, and the 9 characters around them make the 53 checked below; the
// encoded-length macro leaves room for the terminating NUL that std::string(b64) stops at.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

TEST(EmbeddedAssets, ScriptHashesAreThoseOfTheServedScripts) {
    // libsodium must be initialised before its hash is used: sodium_init returns 0 or 1 when ready
    // and a negative value on failure.
    ASSERT_GE(sodium_init(), 0);
    EXPECT_EQ(receipt_script_hash().size(), 53u);
    EXPECT_EQ(index_script_hash().size(), 53u);
    EXPECT_EQ(receipt_script_hash(), sha256_source(served_body(path_matching("/assets/receipt-[\\w-]+\\.js"))));
    EXPECT_EQ(index_script_hash(), sha256_source(served_body(path_matching("/assets/index-[\\w-]+\\.js"))));
}

TEST(EmbeddedAssets, PageLoadsTheBundleWithoutInlineScript) {
    const std::string page = served_body("/index.html");
    const std::string script = path_matching("/assets/index-[\\w-]+\\.js");
    const std::string style = path_matching("/assets/index-[\\w-]+\\.css");
    EXPECT_NE(page.find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(page.find("<title>ZAVO CRM</title>"), std::string::npos);
    EXPECT_NE(page.find("<main id=\"app\">"), std::string::npos);
    EXPECT_NE(page.find(" src=\"" + script + "\""), std::string::npos);
    EXPECT_NE(page.find("href=\"" + style + "\""), std::string::npos);

    // An inline script would need a hash or nonce of its own: every script has a src.
    const std::regex script_tag("<script([^>]*)>");
    int scripts = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), script_tag); it != std::sregex_iterator(); ++it) {
        ++scripts;
        EXPECT_NE((*it)[1].str().find(" src=\"/assets/"), std::string::npos) << (*it)[0];
    }
    EXPECT_EQ(scripts, 1);

    // The front-end script loads the receipt renderer by its served name.
    const std::string receipt = path_matching("/assets/receipt-[\\w-]+\\.js");
    // The file name after the last '/' must appear in the index bundle's body, so the front end
    // asks for the receipt renderer under the name the table serves.
    const std::string receipt_file = receipt.substr(receipt.rfind('/') + 1);
    EXPECT_NE(served_body(script).find(receipt_file), std::string::npos);
}

}  // namespace
}  // namespace zavo::manifest
