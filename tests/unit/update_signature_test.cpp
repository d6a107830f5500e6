// The package's signature check with minisign itself as the signing peer:
// keys made by minisign at test time, packages it signed in both kinds,
// and the texts for every way a signature can be wrong.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/codec/signature.h"
#include "platform/os/child_process.h"
#include "support/temp_dir.h"
#include "update/updater.h"

namespace zavo::update {
namespace {

// SetUp fails at once if this file is absent, rather than letting every run of it fail.
constexpr const char* kMinisign = "/usr/bin/minisign";

// Reads a whole file as bytes, so signature files and .pub files are compared and encoded exactly
// as minisign wrote them.
std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void run_minisign(std::vector<std::string> arguments) {
    auto outcome = os::run_tool({kMinisign, std::move(arguments)});
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_TRUE(outcome->succeeded()) << outcome->err << outcome->out;
}

// A key pair minisign made, without a password.
struct Signer {
    std::filesystem::path secret, pub;
    std::string pubkey_base64;  // as the build carries it
};

// -W makes the key pair without a password, so no prompt can block the test. pubkey_base64 is the
// Base64 of the whole .pub file, the same form the server test puts in its settings.
Signer make_signer(const testing::TempDir& dir, const std::string& name) {
    Signer s{dir / (name + ".key"), dir / (name + ".pub"), ""};
    run_minisign({"-G", "-W", "-f", "-p", s.pub.string(), "-s", s.secret.string()});
    s.pubkey_base64 = codec::base64_encode(read(s.pub)).value();
    return s;
}

// The package signed by minisign; the record as a check would make it.
UpdateRecord sign(const testing::TempDir& dir, const Signer& signer, const std::string& package,
                  const std::string& comment, bool legacy = false) {
    // Every call writes the same package.tar.gz, and minisign writes package.tar.gz.minisig beside
    // it. So only the latest signature is on disk, which WhatIsWrongIsNamed reads right after
    // signing.
    dir.put("package.tar.gz", package);
    std::vector<std::string> args = {"-S", "-s",   signer.secret.string(), "-m", (dir / "package.tar.gz").string(),
                                     "-t", comment};
    // -l asks minisign for the legacy kind, which signs the file itself rather than its hash.
    if (legacy) args.push_back("-l");
    run_minisign(args);
    UpdateRecord record;
    // The record always announces 1.0.113; tests that need another announced version overwrite it.
    record.version = "1.0.113";
    // The whole .minisig file, comments included, becomes the record's signature in Base64.
    record.signature = codec::base64_encode(read(dir / "package.tar.gz.minisig")).value();
    record.pubkey = signer.pubkey_base64;
    return record;
}

class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kMinisign)) FAIL() << "minisign is missing: run scripts/install-deps.sh";
        signer_ = make_signer(dir_, "release");
    }
    testing::TempDir dir_;
    Signer signer_;
    // The explicit length of 29 keeps the bytes after the embedded NUL: 12 before it, the NUL, and
    // 16 after. The plain C-string constructor would stop at the NUL.
    const std::string package_ = std::string("the package \0 with every byte", 29);
};

TEST_F(Signatures, PackagesMinisignSignedVerifyInBothKinds) {
    EXPECT_EQ(signer_.pubkey_base64.size(), 152u);
    for (bool legacy : {false, true}) {
        auto record = sign(dir_, signer_, package_, "timestamp:1\tversion:1.0.113", legacy);
        auto file = codec::read_signature(*codec::base64_decode(record.signature));
        ASSERT_TRUE(file);
        // minisign's default signature is prehashed, and -l makes the one that is not.
        EXPECT_EQ(file->prehashed, !legacy);
        auto verified = verify_package(package_, record);
        EXPECT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error();
    }
}

TEST_F(Signatures, WhatIsWrongIsNamed) {
    Signer other = make_signer(dir_, "other");
    auto good = sign(dir_, signer_, package_, "version:1.0.113");
    std::string sig_text = read(dir_ / "package.tar.gz.minisig");
    auto with_signature = [&](std::string text) {
        UpdateRecord r = good;
        r.signature = codec::base64_encode(text).value();
        return r;
    };
    std::string other_comment = sig_text;
    // 15 is the length of "version:1.0.113". Changing the trusted comment leaves the package
    // signature intact but breaks the global signature over the signature and comment, so
    // verification fails.
    other_comment.replace(other_comment.find("version:1.0.113"), 15, "version:1.0.999");
    std::string bad_algorithm = sig_text;
    // line2 is the start of the signature file's second line, the Base64 signature. Its first 4
    // Base64 characters carry the first 3 decoded bytes, which begin with the two-byte algorithm
    // field. Swapping them changes the algorithm and nothing else.
    const std::size_t line2 = sig_text.find('\n') + 1;
    bad_algorithm.replace(line2, 4, codec::base64_encode("Xy\x01").value().substr(0, 4));
    UpdateRecord other_key = good;
    other_key.pubkey = other.pubkey_base64;
    UpdateRecord not_base64 = good;
    // "$" is not in the Base64 alphabet, and it sits at offset 3, the offset the expected error
    // names.
    not_base64.signature = "abc$def";

    struct Case {
        const char* name;
        UpdateRecord record;
        std::string package;
        std::string_view error;
    };
    const std::vector<Case> cases = {
        {"other key", other_key, package_, codec::kOtherKeyText},
        {"tampered package", good, package_ + "!", codec::kVerificationFailedText},
        {"trusted comment changed", with_signature(other_comment), package_, codec::kVerificationFailedText},
        {"unknown algorithm", with_signature(bad_algorithm), package_, codec::kUnexpectedAlgorithmText},
        {"not a signature file", with_signature("hello\nworld\n"), package_, codec::kInvalidEncodingText},
        {"not text", with_signature("\xff\xfe\xfd"), package_,
         "The signature could not be decoded: it must be the content of the package's .sig file, given as a "
         "string"},
        {"not Base64", not_base64, package_, "Invalid Base64 input at offset 3"},
    };
    for (const Case& c : cases) {
        auto verified = verify_package(c.package, c.record);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error(), c.error) << c.name;
    }
}

TEST_F(Signatures, TheSignedVersionMustBeTheAnnouncedOne) {
    struct Case {
        const char* comment;
        const char* announced;
        bool accepted;
    };
    // A leading v on the signed version is accepted. Differing build suffixes are refused, and an
    // unparsable version is accepted when it equals the announced one. A comment without a version
    // field is refused.
    const std::vector<Case> cases = {
        {"timestamp:1\tversion:v1.0.113\tfile:p", "1.0.113", true},
        {"version:1.0.113", "1.0.113", true},
        {"version:1.0.114", "1.0.113", false},
        {"version:1.0.113+b1", "1.0.113+b2", false},
        {"version:not-a-version", "not-a-version", true},
        {"timestamp:1\tfile:p", "1.0.113", false},
    };
    for (const Case& c : cases) {
        auto record = sign(dir_, signer_, package_, c.comment);
        record.version = c.announced;
        auto verified = verify_package(package_, record);
        EXPECT_EQ(verified.ok(), c.accepted) << c.comment << ": " << (verified ? "" : verified.error());
    }
    // sign announces 1.0.113 while the comment signs 1.0.114. The text names the signed version
    // first and the announced one second.
    auto mismatch = sign(dir_, signer_, package_, "version:1.0.114");
    EXPECT_EQ(verify_package(package_, mismatch).error(),
              "The update was signed for version 1.0.114 but the update endpoint announced version 1.0.113. The "
              "endpoint response may have been tampered with to force installing a different release.");
    auto unsigned_version = sign(dir_, signer_, package_, "timestamp:1");
    EXPECT_EQ(verify_package(package_, unsigned_version).error(),
              "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
              "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
}

}  // namespace
}  // namespace zavo::update
