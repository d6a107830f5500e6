// The package's signature check: the key and signature texts, minisign's
// verification, then the signed-version rule.
#include <fmt/format.h>

#include <span>

#include "platform/codec/signature.h"
#include "update/updater.h"
#include "update/version.h"

namespace zavo::update {
namespace {

// Matched only at the start of a tab-separated field of the trusted comment.
constexpr std::string_view kVersionField = "version:";
constexpr std::string_view kNotTextSignature =
    "The signature could not be decoded: it must be the content of the package's .sig file, given as a string";

// Checks only the shape of each lead byte and that its continuation bytes exist and have the form
// 10xxxxxx; a byte that starts none of the 1- to 4-byte patterns fails.
bool valid_utf8(std::string_view text) {
    constexpr std::size_t kBad = 9;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t more = c < 0x80             ? 0
                                 : (c & 0xE0) == 0xC0 ? 1
                                 : (c & 0xF0) == 0xE0 ? 2
                                 : (c & 0xF8) == 0xF0 ? 3
                                                      : kBad;
        // A sequence whose continuation bytes would run past the end fails here. For ASCII, `more`
        // is 0 and `i` is always below the size, so this never triggers.
        if (more == kBad || i + more >= text.size()) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// The value of the first trusted-comment field that starts with "version:".
std::optional<std::string_view> signed_version(std::string_view comment) {
    // Example: "timestamp:1\tversion:v1.2.3" yields "v1.2.3"; a comment with no such field yields
    // nothing.
    for (;;) {
        std::size_t tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
        if (tab == std::string_view::npos) return std::nullopt;
        comment.remove_prefix(tab + 1);
    }
}

Result<void> check_signed_version(std::string_view comment, const std::string& announced) {
    auto field = signed_version(comment);
    if (!field)
        return fail(
            "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
            "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`.");
    // Leading v's are stripped only for parsing; the text fallback and the error message use the
    // texts as given.
    auto signed_text = strip_v(*field), announced_text = strip_v(announced);
    auto a = parse_version(signed_text), b = parse_version(announced_text);
    // Both readable: compared as versions, build metadata included; else as texts.
    const bool same = (a && b) ? *a == *b : *field == announced;
    if (same) return {};
    return fail(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The endpoint response "
        "may have been tampered with to force installing a different release.",
        *field, announced));
}

}  // namespace

Result<void> verify_package(std::string_view package, const UpdateRecord& record) {
    // The key.
    auto key_text = ZAVO_TRY(codec::base64_decode(record.pubkey));
    // Both decoded texts must be UTF-8 before the codec reads them; a key that is not fails with
    // the codec's own encoding message.
    if (!valid_utf8(key_text)) return fail(std::string(codec::kInvalidEncodingText));
    auto key = ZAVO_TRY(codec::read_public_key(key_text));
    // The signature file.
    auto signature_text = ZAVO_TRY(codec::base64_decode(record.signature));
    if (!valid_utf8(signature_text)) return fail(std::string(kNotTextSignature));
    auto signature = ZAVO_TRY(codec::read_signature(signature_text));
    // minisign's checks over the exact bytes that will be installed.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
    // Any failure here returns before the version rule, so that rule is applied only to a
    // signature that has verified.
    ZAVO_TRY(codec::verify_signature(key, signature, bytes));
    // The version the signer meant.
    if (record.require_signed_version) ZAVO_TRY(check_signed_version(signature.trusted_comment, record.version));
    return {};
}

}  // namespace zavo::update
