// The HTTP client's certificate check against its table of roots, over real
// TLS: a server on loopback sends a leaf and an intermediate, and the chain
// must end in a root of the table that the client reads only when it is
// named. Certificates are made by the openssl tool at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/net/http.h"
#include "platform/os/child_process.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

namespace zavo::net {
namespace {

namespace fs = std::filesystem;

// Runs the openssl tool and returns its stdout. A launch failure or a non-zero exit throws with
// the launch error or stderr, which fails SetUpTestSuite for the whole suite.
std::string run_openssl(std::vector<std::string> arguments) {
    auto outcome = os::run_tool({"/usr/bin/openssl", std::move(arguments)});
    if (!outcome || !outcome->succeeded())
        throw std::runtime_error("openssl: " + (outcome ? outcome->err : outcome.error()));
    return outcome->out;
}

// A CA, or with `issuer` a certificate signed by that CA: name.pem, name.key.
void make_certificate(const testing::TempDir& dir, const std::string& name, const std::string& subject,
                      const std::string& issuer, bool ca) {
    const std::string key = (dir / (name + ".key")).string();
    const std::string pem = (dir / (name + ".pem")).string();
    run_openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", key});
    dir.put(name + ".ext", ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                              : "basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                                "extendedKeyUsage=serverAuth\n");
    const std::string ext = (dir / (name + ".ext")).string();
    if (issuer.empty()) {
        // -config /dev/null keeps the system's openssl.cnf out, and the CA extensions are given
        // inline. The .ext file written above is read only for signed certificates.
        run_openssl({"req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "2", "-config", "/dev/null",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                     "-out", pem});
        return;
    }
    const std::string csr = (dir / (name + ".csr")).string();
    run_openssl({"req", "-new", "-key", key, "-subj", subject, "-config", "/dev/null", "-out", csr});
    // -CAcreateserial writes a serial file beside the issuer's files, which lets the intermediate
    // sign the leaf after being signed itself.
    run_openssl({"x509", "-req", "-in", csr, "-CA", (dir / (issuer + ".pem")).string(), "-CAkey",
                 (dir / (issuer + ".key")).string(), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", pem});
}

// -subject_hash prints the hash in hex, so it is parsed with base 16. The trailing newline simply
// ends stoul's parse.
unsigned long subject_hash(const testing::TempDir& dir, const std::string& name) {
    return std::stoul(run_openssl({"x509", "-in", (dir / (name + ".pem")).string(), "-noout", "-subject_hash"}),
                      nullptr, 16);
}

// An HTTPS server on 127.0.0.1 that answers GET /auth with 204, sending
// the leaf and the intermediate as its chain.
std::string start_chain_server(const testing::TempDir& dir, std::optional<testing::HttpsServer>& server) {
    // The chain file holds the leaf first, then the intermediate. The root is never sent, so the
    // client can only complete the chain from its own table.
    dir.put("chain.pem", testing::read_bytes(dir / "leaf.pem") + testing::read_bytes(dir / "intermediate.pem"));
    dir.put("routes.json", R"({"/auth": {"status": 204, "body": ""}})");
    server.emplace(dir / "chain.pem", dir / "leaf.key", dir / "routes.json", dir / "port");
    return server->origin() + "/auth";
}

class RootLookup : public ::testing::Test {
protected:
    // The certificates and one server are made once for the suite and held through pointers. The
    // server is deleted before the folder whose files it was started from.
    static void SetUpTestSuite() {
        dir_ = new testing::TempDir();
        const testing::TempDir& dir = *dir_;
        make_certificate(dir, "root", "/CN=Lookup Test Root", "", true);
        // Same subject, other key: the same hash, but it signed nothing here.
        make_certificate(dir, "impostor", "/CN=Lookup Test Root", "", true);
        make_certificate(dir, "other", "/CN=Lookup Test Other Root", "", true);
        make_certificate(dir, "intermediate", "/CN=Lookup Test Intermediate", "root", true);
        make_certificate(dir, "leaf", "/CN=127.0.0.1", "intermediate", false);
        root_hash_ = subject_hash(dir, "root");
        other_hash_ = subject_hash(dir, "other");
        root_pem_ = testing::read_bytes(dir / "root.pem");
        impostor_pem_ = testing::read_bytes(dir / "impostor.pem");
        other_pem_ = testing::read_bytes(dir / "other.pem");
        server_ = new std::optional<testing::HttpsServer>();
        url_ = start_chain_server(dir, *server_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete dir_;
    }

    // Each probe creates its own client with only the given table, so cases do not share roots.
    // The 10-second timeout bounds a handshake that never completes.
    static Result<HttpStatus> probe(std::span<const TrustedRoot> roots) {
        HttpClientOptions options;
        options.timeout = std::chrono::seconds(10);
        // roots is a span, so the caller's vector must outlive the client. Here c.roots lives for
        // the whole probe.
        options.roots = roots;
        auto client = HttpClient::create(options);
        if (!client) return fail(client.error());
        return client->get_status(url_);
    }

    static inline testing::TempDir* dir_ = nullptr;
    static inline std::optional<testing::HttpsServer>* server_ = nullptr;
    static inline std::string url_;
    static inline unsigned long root_hash_ = 0;
    static inline unsigned long other_hash_ = 0;
    static inline std::string root_pem_, impostor_pem_, other_pem_;
};

TEST_F(RootLookup, TheChainMustEndInARootOfTheTable) {
    // Roots are found by subject hash. A wrong certificate under the right hash is passed over if
    // a later entry verifies. The right certificate under the wrong hash is never found. An entry
    // that is not a certificate leaves the chain unverified.
    const struct {
        const char* name;
        std::vector<TrustedRoot> roots;
        bool trusted;
    } cases[] = {
        {"the root among others", {{other_hash_, other_pem_}, {root_hash_, root_pem_}}, true},
        {"an impostor of the same name first", {{root_hash_, impostor_pem_}, {root_hash_, root_pem_}}, true},
        {"no roots", {}, false},
        {"only the impostor", {{root_hash_, impostor_pem_}}, false},
        {"the root under another name's hash", {{other_hash_, root_pem_}}, false},
        {"an entry that is not a certificate", {{root_hash_, "not a certificate"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = probe(c.roots);
        if (c.trusted) {
            ASSERT_TRUE(status.ok()) << status.error();
            EXPECT_EQ(status->code, 204);
        } else {
            ASSERT_FALSE(status.ok());
            // A refused chain must report a certificate error, not some other failure such as a
            // timeout.
            EXPECT_NE(status.error().find("certificate"), std::string::npos) << status.error();
        }
    }
}

// Neither OpenSSL's default places nor the variables that move them are read.
TEST_F(RootLookup, TheSystemsTrustIsNotConsulted) {
    const std::string root_file = (*dir_ / "root.pem").string();
    // Both variables point at the real root. If the client honoured either one, the chain would
    // verify and the probe would succeed.
    setenv("SSL_CERT_FILE", root_file.c_str(), 1);
    setenv("SSL_CERT_DIR", dir_->path().c_str(), 1);
    auto status = probe({});
    // The variables are unset before the assertion, so a failure cannot leave them set for later
    // tests.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    EXPECT_FALSE(status.ok());
}

// Every built-in root is a certificate of its own.
TEST(BuiltinRoots, AreDistinctCertificates) {
    auto roots = builtin_roots();
    // More than 100 roots are required; each entry begins with a PEM certificate header and no two
    // entries have the same text.
    ASSERT_GT(roots.size(), 100u);
    std::set<std::string_view> seen;
    for (const TrustedRoot& root : roots) {
        EXPECT_TRUE(root.pem.starts_with("-----BEGIN CERTIFICATE-----")) << root.pem.substr(0, 40);
        EXPECT_TRUE(seen.insert(root.pem).second);
    }
}

}  // namespace
}  // namespace zavo::net
