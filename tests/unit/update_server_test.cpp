// The updater against an HTTPS update server on loopback, with keys made by
// minisign and packages made by the release script at test time: the
// requests it sends, the manifest cases, the download and its progress,
// signatures that must be refused, and a server that stalls.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <thread>

#include "platform/async/runtime.h"
#include "platform/codec/signature.h"
#include "platform/os/child_process.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "update/real_updater.h"
#include "update/release.h"
#include "update/service.h"
#include "update/updater.h"

namespace zavo::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Runs a tool and fails the test if it could not be launched or did not exit successfully,
// printing its standard error and output so a broken script or missing tool shows its own message.
void must_run(const std::string& program, std::vector<std::string> args) {
    auto outcome = os::run_tool({program, std::move(args)});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->succeeded()) << program << ": " << outcome->err << outcome->out;
}

// The server process, its certificate and its routes.
class UpdateServer {
public:
    explicit UpdateServer(const testing::TempDir& dir) : dir_(dir) {
        must_run("/usr/bin/openssl",
                 {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                  "-subj", "/CN=update test", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                  (dir / "server.key").string(), "-out", (dir / "server.pem").string()});
        // An empty table is written first so routes.json exists from the moment the server starts.
        routes({});
        // server_ is an optional so it can be built here in the body, after the files it is given
        // exist.
        server_.emplace(dir / "server.pem", dir / "server.key", dir / "routes.json", dir / "port");
    }

    const std::string& origin() const { return server_->origin(); }
    // The certificate signs itself, so the same file serves as the extra CA the updater is told to
    // trust.
    fs::path ca() const { return dir_ / "server.pem"; }
    // Each call rewrites the whole file, so any route left out of the table is gone. Tests call
    // this between cases to change what the server answers.
    void routes(const json& table) const { std::ofstream(dir_ / "routes.json") << table.dump(); }
    // Reads the server's request log beside routes.json, one JSON object per line, in the order
    // written. A missing log gives an empty list, and a malformed line makes json::parse throw.
    std::vector<json> requests() const {
        std::vector<json> out;
        std::ifstream in(dir_ / "routes.json.log");
        for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
        return out;
    }

private:
    // A reference only: the TempDir must outlive this object. In Updates, dir_ is declared before
    // server_, so it is built first and destroyed last.
    const testing::TempDir& dir_;
    std::optional<testing::HttpsServer> server_;
};

class Updates : public ::testing::Test {
protected:
    // Makes two password-less (-W) minisign key pairs, overwriting any old ones (-f). settings()
    // trusts "release", and "other" exists so a package signed with the wrong key can be refused.
    // The folder handed to the release script gets one program made of pseudo-random bytes.
    void SetUp() override {
        ASSERT_TRUE(fs::exists("/usr/bin/minisign")) << "minisign is missing: run scripts/install-deps.sh";
        must_run("/usr/bin/minisign",
                 {"-G", "-W", "-f", "-p", (dir_ / "release.pub").string(), "-s", (dir_ / "release.key").string()});
        must_run("/usr/bin/minisign",
                 {"-G", "-W", "-f", "-p", (dir_ / "other.pub").string(), "-s", (dir_ / "other.key").string()});
        fs::create_directories(dir_ / "app");
        // Bytes that do not compress, so the package arrives in several blocks.
        std::mt19937 random(7);
        // A fixed seed of 7 gives the same 100,000 bytes on every run, so package sizes and block
        // counts are repeatable.
        std::string program(100'000, '\0');
        // The cast keeps only the low 8 bits of each 32-bit mt19937 output.
        for (char& byte : program) byte = static_cast<char>(random());
        std::ofstream(dir_ / "app/zavo-crm", std::ios::binary) << program;
    }

    // tools/release.sh run as a publisher would; the manifest it wrote.
    json release(const std::string& version, std::vector<std::string> extra = {}, const std::string& key = "release") {
        // --url-base makes the manifest's package URLs point at /pkg on the test server, and --out
        // leaves the manifest and package under dist, where package_file looks for them.
        std::vector<std::string> args = {std::string(ZAVO_TESTS_DIR) + "/../tools/release.sh",
                                         "--version",
                                         version,
                                         "--key",
                                         (dir_ / (key + ".key")).string(),
                                         "--url-base",
                                         server_.origin() + "/pkg",
                                         "--folder",
                                         (dir_ / "app").string(),
                                         "--out",
                                         (dir_ / "dist").string()};
        // Extra flags go last, so a case can add --legacy or --trusted-comment to the default
        // command.
        args.insert(args.end(), extra.begin(), extra.end());
        must_run("/bin/bash", args);
        // Each call overwrites dist/latest.json, so only the latest release is returned.
        return json::parse(testing::read_bytes(dir_ / "dist/latest.json"));
    }
    // The server path of a package, e.g. "1.0.113" gives
    // /pkg/zavo-crm_1.0.113_linux-x86_64.tar.gz. Tests route it to package_file, which has the
    // same file name under dist.
    static std::string package_path(const std::string& version) {
        return "/pkg/zavo-crm_" + version + "_linux-x86_64.tar.gz";
    }
    fs::path package_file(const std::string& version) const {
        return dir_ / "dist" / fs::path(package_path(version)).filename();
    }
    // more is taken by value, so the caller's table is left alone. The manifest is added at
    // /latest.json and the whole table replaces the previous one.
    void serve(const json& manifest, json more = json::object()) {
        more["/latest.json"] = {{"body", manifest.dump()}};
        server_.routes(more);
    }

    // running_version 1.0.112 makes 1.0.113 newer and 1.0.111 or 1.0.112 not. pubkey is the Base64
    // of the whole .pub file. The low-speed pair ends a transfer that moves under 1 byte per
    // second for 2 seconds, which the stall test relies on.
    UpdaterSettings settings() {
        UpdaterSettings s;
        s.endpoint = server_.origin() + "/latest.json";
        s.pubkey = codec::base64_encode(testing::read_bytes(dir_ / "release.pub")).value();
        s.running_version = "1.0.112";
        s.user_agent = "zavo-crm/1.0.112";
        s.platform_keys = build_platform_keys();
        s.http.extra_ca_path = server_.ca().string();
        s.http.connect_timeout = std::chrono::seconds(5);
        s.http.low_speed_bytes = 1;
        s.http.low_speed_time = std::chrono::seconds(2);
        s.executable = dir_ / "installed/zavo-crm";
        return s;
    }
    // A fresh Updater per call, so each case runs with the current settings(). An empty optional
    // means no newer version was offered.
    Result<std::optional<UpdateRecord>> check() { return Updater::create(settings())->check(); }

    // Downloads and verifies; the announced sizes seen per block.
    Result<std::string> fetch(const UpdateRecord& record, std::vector<std::optional<std::uint64_t>>* seen = nullptr) {
        // The first progress argument is ignored, and only the announced size is recorded. The
        // bytes are returned only if verify_package also accepts them against the record.
        // Otherwise the first error, from the download or the verification, is returned as it is.
        auto updater = Updater::create(settings());
        auto package = updater->download(record, [seen](std::size_t, std::optional<std::uint64_t> announced) {
            if (seen) seen->push_back(announced);
        });
        if (!package) return package;
        if (auto verified = verify_package(*package, record); !verified) return fail(verified.error());
        return package;
    }

    // Declared before server_ on purpose: members are built in declaration order, and UpdateServer
    // keeps a reference to this directory and writes into it from its constructor.
    testing::TempDir dir_;
    UpdateServer server_{dir_};
};

TEST_F(Updates, TheManifestDecidesWhetherAVersionIsOffered) {
    struct Case {
        const char* name;
        json manifest;
        std::optional<std::string> offered;  // nullopt: no update
        std::string error;                   // set: the check fails with it
    };
    // The manifest check only reads url and signature from the platform entry. The test never
    // downloads or verifies this package.
    const json entry = {{"url", server_.origin() + "/pkg/p.tar.gz"}, {"signature", "c2ln"}};
    const std::vector<Case> cases = {
        {"older", {{"version", "1.0.111"}, {"platforms", {{"linux-x86_64", entry}}}}, std::nullopt, ""},
        {"equal", {{"version", "1.0.112"}, {"platforms", {{"linux-x86_64", entry}}}}, std::nullopt, ""},
        {"newer with v", {{"version", "v1.0.113"}, {"platforms", {{"linux-x86_64-app", entry}}}}, "1.0.113", ""},
        {"only the plain key", {{"version", "1.0.113"}, {"platforms", {{"linux-x86_64", entry}}}}, "1.0.113", ""},
        {"without platforms", {{"version", "1.0.113"}, {"url", entry["url"]}, {"signature", "c2ln"}}, "1.0.113", ""},
        {"neither key, older version",
         {{"version", "1.0.0"}, {"platforms", {{"darwin-x86_64", entry}}}},
         std::nullopt,
         "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
         "`platforms` object"},
        {"no version",
         {{"platforms", {{"linux-x86_64", entry}}}},
         std::nullopt,
         "the `version` field was not set on the updater response"},
        {"no platforms, no url",
         {{"version", "1.0.113"}, {"signature", "c2ln"}},
         std::nullopt,
         "the `url` field was not set on the updater response"},
    };
    // serve replaces the routes and check builds a new updater, so no case sees another's manifest
    // or state.
    for (const Case& c : cases) {
        serve(c.manifest);
        auto checked = check();
        if (!c.error.empty()) {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(checked) << c.name << ": " << checked.error();
        // Compares offered or not first, so a case that expects no update fails here rather than
        // when the record is read.
        ASSERT_EQ(checked->has_value(), c.offered.has_value()) << c.name;
        if (c.offered) {
            EXPECT_EQ((*checked)->version, *c.offered) << c.name;
            // The URL comes from whichever platform entry was chosen, or from the top level in the
            // "without platforms" case.
            EXPECT_EQ((*checked)->download_url, server_.origin() + "/pkg/p.tar.gz") << c.name;
        }
    }
}

// 204 is taken as "no update". Any other non-2xx status gives the same generic text whatever its
// body, and a 200 whose body is not JSON fails while decoding.
TEST_F(Updates, StatusesOtherThanASuccessFailTheCheck) {
    struct Case {
        json route;
        std::string error;  // empty: no update
    };
    const std::vector<Case> cases = {
        {{{"status", 204}}, ""},
        {{{"status", 500}, {"body", "oops"}}, "Could not fetch a valid release JSON from the remote"},
        {{{"status", 404}}, "Could not fetch a valid release JSON from the remote"},
        {{{"status", 200}, {"body", "<html>"}}, "error decoding response body: the body is not valid JSON"},
    };
    for (const Case& c : cases) {
        // routes is called directly because these cases set a status or a non-JSON body, not a
        // manifest.
        server_.routes({{"/latest.json", c.route}});
        auto checked = check();
        if (c.error.empty()) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_FALSE(checked->has_value());
        } else {
            ASSERT_FALSE(checked) << c.route.dump();
            EXPECT_EQ(checked.error(), c.error);
        }
    }
}

TEST_F(Updates, AReleasedPackageDownloadsWithItsProgressAndVerifies) {
    // Two passes: the default package, and one released with --legacy. Each pass re-runs the
    // release script and overwrites dist.
    for (const std::vector<std::string>& kind : {std::vector<std::string>{}, std::vector<std::string>{"--legacy"}}) {
        auto manifest = release("1.0.113", kind);
        serve(manifest, {{package_path("1.0.113"), {{"file", package_file("1.0.113").string()}}}});
        auto checked = check();
        ASSERT_TRUE(checked && checked->has_value()) << (checked ? "no update" : checked.error());
        std::vector<std::optional<std::uint64_t>> seen;
        auto package = fetch(**checked, &seen);
        ASSERT_TRUE(package) << package.error();
        EXPECT_EQ(*package, testing::read_bytes(package_file("1.0.113")));
        // More than one progress call proves the body came in several blocks, which the
        // incompressible program ensures. The first announced size equals the package size because
        // the server sent a Content-Length.
        ASSERT_GT(seen.size(), 1u);
        EXPECT_EQ(seen.front(), package->size());
    }
    // The log holds both passes. Entries 0 and 1 are the first pass's manifest request and package
    // request.
    const auto requests = server_.requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/latest.json");
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "zavo-crm/1.0.112");
    EXPECT_EQ(requests[1]["headers"]["Accept"], "application/octet-stream");
    EXPECT_EQ(requests[1]["headers"]["User-Agent"], "zavo-crm/1.0.112");
}

TEST_F(Updates, APackageWithoutALengthHasNoPercent) {
    auto manifest = release("1.0.113");
    // no_length makes the route send the file without a Content-Length, so every progress call
    // must report no announced size.
    serve(manifest, {{package_path("1.0.113"), {{"file", package_file("1.0.113").string()}, {"no_length", true}}}});
    std::vector<std::optional<std::uint64_t>> seen;
    auto package = fetch(**check(), &seen);
    ASSERT_TRUE(package) << package.error();
    ASSERT_FALSE(seen.empty());
    for (auto announced : seen) EXPECT_EQ(announced, std::nullopt);
}

TEST_F(Updates, PackagesThatMustNotBeInstalledAreRefused) {
    struct Case {
        const char* name;
        std::function<json()> publish;  // the manifest served
        std::function<void()> tamper;
        std::string error;
    };
    // publish makes the release and returns the manifest to serve. tamper runs after publishing
    // and before serving, so it can change the package file the signature was made over.
    const std::vector<Case> cases = {
        {"signed with another key", [this] { return release("1.0.113", {}, "other"); }, [] {},
         "The signature was created with a different key than the one provided"},
        {"tampered package", [this] { return release("1.0.113"); },
         [this] { std::ofstream(package_file("1.0.113"), std::ios::app) << "x"; }, "The signature verification failed"},
        {"announced version not the signed one",
         [this] {
             // The version is changed after signing. The check still offers it, because 1.0.114 is
             // newer than 1.0.112, and the package URL still names 1.0.113.
             auto m = release("1.0.113");
             m["version"] = "1.0.114";
             return m;
         },
         [] {},
         "The update was signed for version 1.0.113 but the update endpoint announced version 1.0.114. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"no version in the trusted comment",
         [this] {
             // A trusted comment with no version field, which verification refuses, as the
             // expected text says.
             return release("1.0.113", {"--trusted-comment", "timestamp:1\tfile:p"});
         },
         [] {},
         "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
         "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
    };
    for (const Case& c : cases) {
        auto manifest = c.publish();
        c.tamper();
        // Every case routes the 1.0.113 package path, since every manifest's URL was written for
        // 1.0.113.
        serve(manifest, {{package_path("1.0.113"), {{"file", package_file("1.0.113").string()}}}});
        auto checked = check();
        // Each case must still be offered by the check, so the refusal tested is the one made at
        // download and verification.
        ASSERT_TRUE(checked && checked->has_value()) << c.name;
        auto package = fetch(**checked);
        ASSERT_FALSE(package) << c.name;
        EXPECT_EQ(package.error(), c.error) << c.name;
    }
    // A missing package names the status and its reason.
    serve(release("1.0.113"));
    auto package = fetch(**check());
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "`Download request failed with status: 404 Not Found`");
}

// A manifest nested far deeper than any real one fails the check before it
// is parsed (copying it once overflowed a worker's stack); brackets inside
// strings do not count.
TEST_F(Updates, ADeeplyNestedManifestFailsTheCheckBeforeItIsParsed) {
    auto manifest = release("1.0.113");
    std::string text = manifest.dump();
    // Inserts a member before the final closing brace of the dumped object. The text stays valid
    // JSON but has 100,000 nested arrays, far past the 32 levels named in the error.
    text.insert(text.size() - 1, ",\"ignored\":" + std::string(100'000, '[') + std::string(100'000, ']'));
    server_.routes({{"/latest.json", {{"body", text}}}});
    auto checked = check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "error decoding response body: nested deeper than 32 levels");

    // Inside a JSON string the brackets and braces are plain text. The value holds a backslash and
    // a quote, so the dumped text has escapes that a depth count must step over without leaving
    // the string. Otherwise the 1000 braces after them would be counted.
    manifest["notes"] = std::string(1000, '[') + "\\\"" + std::string(1000, '{');
    serve(manifest);
    checked = check();
    ASSERT_TRUE(checked && checked->has_value()) << (checked ? "no update" : checked.error());
}

// Download hosts redirect: up to ten hops are followed, to https only.
TEST_F(Updates, RedirectsAreFollowedToHttpsOnlyAndAtMostTen) {
    auto manifest = release("1.0.113");
    // /moved.tar.gz redirects with a relative Location to the package. /to-http redirects to plain
    // http on port 1, which must be refused before any connection is tried.
    json routes = {{"/latest.json", {{"body", manifest.dump()}}},
                   {"/moved.tar.gz", {{"status", 302}, {"headers", {{"Location", package_path("1.0.113")}}}}},
                   {package_path("1.0.113"), {{"file", package_file("1.0.113").string()}}},
                   {"/to-http", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/latest.json"}}}}}};
    // /hop/n redirects to /hop/n-1 and /hop/1 to /latest.json, alternating 301 for odd and 307 for
    // even hops. Starting at /hop/n therefore takes exactly n redirects, e.g. /hop/3 → /hop/2 →
    // /hop/1 → /latest.json. So /hop/10 is at the limit and /hop/11 is one past it.
    for (int hop = 1; hop <= 11; ++hop)
        routes["/hop/" + std::to_string(hop)] = {
            {"status", hop % 2 ? 301 : 307},
            {"headers", {{"Location", hop == 1 ? std::string("/latest.json") : "/hop/" + std::to_string(hop - 1)}}}};
    server_.routes(routes);
    struct Case {
        std::string path;
        std::string error;  // empty: the update is offered
    };
    const std::vector<Case> cases = {
        {"/hop/10", ""},
        {"/hop/11", "Could not fetch a valid release JSON from the remote"},
        {"/to-http", "Protocol \"http\" not supported or disabled in libcurl"},
    };
    // Only the endpoint changes per case. Too many hops gives the generic manifest text, while the
    // http redirect gives libcurl's own message.
    for (const Case& c : cases) {
        UpdaterSettings s = settings();
        s.endpoint = server_.origin() + c.path;
        auto checked = Updater::create(s)->check();
        if (c.error.empty()) {
            ASSERT_TRUE(checked && checked->has_value()) << c.path << ": " << (checked ? "none" : checked.error());
        } else {
            ASSERT_FALSE(checked) << c.path;
            EXPECT_EQ(checked.error(), c.error) << c.path;
        }
    }
    // The record comes from a normal check, and only its URL is moved. Verification still passes
    // because the signature covers the bytes, not where they came from.
    auto record = **check();
    record.download_url = server_.origin() + "/moved.tar.gz";
    auto package = fetch(record);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(*package, testing::read_bytes(package_file("1.0.113")));
}

// The body ends with the connection: a length that is no number counts as
// not announced, a shorter one lets percents pass 100, and a body that ends
// before the announced length is cut.
TEST_F(Updates, AnyContentLengthOnlyMeasuresTheDownload) {
    auto manifest = release("1.0.113");
    // The real package size, used to build the "+size" case and the cut-short case, which
    // announces one more byte than is sent.
    const auto size = fs::file_size(package_file("1.0.113"));
    struct Case {
        std::string length;
        std::optional<std::uint64_t> announced;
        std::string error;
    };
    // "abc", "-5" and a number beyond 64 bits count as no announcement, and a leading plus is
    // accepted. "1000" is smaller than the body, yet the whole body is read and verifies. 1 << 40
    // is over the 1073741824-byte limit.
    const std::vector<Case> cases = {
        {"abc", std::nullopt, ""},
        {"-5", std::nullopt, ""},
        {"99999999999999999999999", std::nullopt, ""},
        {"+" + std::to_string(size), size, ""},
        {"1000", 1000, ""},
        // Announced beyond what may be held: not read, and no deadline for it.
        {"1099511627776", std::uint64_t{1} << 40, "the package is larger than 1073741824 bytes"},
        {std::to_string(size + 1), size + 1,
         "the package ended after " + std::to_string(size) + " of " + std::to_string(size + 1) + " announced bytes"},
    };
    for (const Case& c : cases) {
        // content_length is sent verbatim as the header value while the file is sent in full, so
        // the header only changes what is announced.
        serve(manifest,
              {{package_path("1.0.113"), {{"file", package_file("1.0.113").string()}, {"content_length", c.length}}}});
        std::vector<std::optional<std::uint64_t>> seen;
        auto package = fetch(**check(), &seen);
        if (!c.error.empty()) {
            ASSERT_FALSE(package) << c.length;
            EXPECT_EQ(package.error(), c.error);
            continue;
        }
        ASSERT_TRUE(package) << c.length << ": " << package.error();
        ASSERT_FALSE(seen.empty());
        // Every progress call of one download reports the same announced value.
        for (auto announced : seen) EXPECT_EQ(announced, c.announced) << c.length;
    }
}

// A server that stops sending mid-body: the transfer ends at the low-speed
// limit with the client's text, the check flag is free again and the next
// check runs.
TEST_F(Updates, AStalledServerEndsTheTransferAndTheNextCheckRuns) {
    auto manifest = release("1.0.113");
    // stall_after makes the server stop sending after 1000 bytes. The 2-second low-speed limit
    // from settings() should end it well inside the 30 seconds allowed below.
    serve(manifest, {{package_path("1.0.113"), {{"file", package_file("1.0.113").string()}, {"stall_after", 1000}}}});
    const auto started = std::chrono::steady_clock::now();
    auto package = fetch(**check());
    ASSERT_FALSE(package);
    EXPECT_NE(package.error().find("Operation too slow"), std::string::npos) << package.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));

    // Now the manifest route itself stalls after 10 bytes, so it is the check inside find_update
    // that runs into the low-speed limit.
    server_.routes({{"/latest.json", {{"body", manifest.dump()}, {"stall_after", 10}}}});
    UpdateState state;
    RealUpdater updater({[this] { return settings(); }, dir_.path(), [] {}});
    UpdateContext context{state, updater, [](const nlohmann::ordered_json&) {}, [] { return false; }};
    // find_update is a coroutine-style task, so it is driven to completion with block_on on this
    // runtime.
    async::Runtime runtime(2, 2);
    auto stalled = runtime.block_on(find_update(context));
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().find("Operation too slow"), std::string::npos) << stalled.error();
    // After the failed check the flag is clear again. Otherwise the next find_update below would
    // find a check still marked as running.
    EXPECT_FALSE(state.check_running.load());
    // The same manifest without the stall, so the second run must reach the server and offer
    // 1.0.113.
    serve(manifest);
    auto next = runtime.block_on(find_update(context));
    ASSERT_TRUE(next) << next.error();
    EXPECT_EQ(*next, std::optional<std::string>("1.0.113"));
    runtime.shutdown();
}

// A server that trickles two bytes a second stays above the low-speed
// limit; the whole deadline of each transfer ends it, with a text that says
// which transfer it was.
TEST_F(Updates, ATricklingServerEndsAtTheTransfersDeadline) {
    using std::chrono::seconds;
    auto manifest = release("1.0.113");
    UpdaterSettings s = settings();
    // Short deadlines keep the test fast. Two bytes a second stays above the 1-byte-per-second
    // low-speed limit, so only these deadlines can end the transfers.
    s.manifest_deadline = seconds(3);
    s.package_deadline_floor = seconds(3);
    s.package_min_rate = std::uint64_t{1} << 20;  // the floor decides for this package
    server_.routes({{"/latest.json", {{"body", manifest.dump()}, {"trickle", 2}}}});
    auto started = std::chrono::steady_clock::now();
    auto checked = Updater::create(s)->check();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "The update server did not send the release manifest within 3 seconds");
    // The failure must take the whole 3-second manifest deadline, and less than 8 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - started, seconds(3));
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(8));

    // Only the package trickles here, so the check below gets the manifest at once.
    serve(manifest, {{package_path("1.0.113"), {{"file", package_file("1.0.113").string()}, {"trickle", 2}}}});
    auto record = Updater::create(s)->check();
    ASSERT_TRUE(record && *record) << (record ? "no update" : record.error());
    started = std::chrono::steady_clock::now();
    // download is called directly, not through fetch, so the error is the deadline text that names
    // the package, with no verification after it.
    auto package = Updater::create(s)->download(**record, [](std::size_t, std::optional<std::uint64_t>) {});
    ASSERT_FALSE(package);
    EXPECT_EQ(package.error(), "The update server did not send the package within 3 seconds");
    EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(8));
}

// Default settings. The expected values show a 300-second floor, e.g. 1 byte gives 300 s. Above
// the floor they grow with the size: 16 × 1024 × 300 bytes gives 301 s and 100 MiB gives 6401 s.
// They never exceed the 7200 s given when no size is announced, as for 200 MiB and UINT64_MAX.
TEST(PackageDeadline, AllowsForTheAnnouncedSizeAboveItsFloor) {
    const UpdaterSettings s;
    const std::pair<std::optional<std::uint64_t>, std::chrono::seconds> cases[] = {
        {std::nullopt, std::chrono::seconds(7200)},
        {1, std::chrono::seconds(300)},
        {std::uint64_t{16} * 1024 * 300, std::chrono::seconds(301)},
        {std::uint64_t{100} << 20, std::chrono::seconds(6401)},
        // No more than without a size, however large the announcement.
        {std::uint64_t{200} << 20, std::chrono::seconds(7200)},
        {UINT64_MAX, std::chrono::seconds(7200)},
    };
    for (const auto& [announced, expected] : cases)
        EXPECT_EQ(package_deadline(s, announced), expected) << (announced ? *announced : 0);
}

}  // namespace
}  // namespace zavo::update
