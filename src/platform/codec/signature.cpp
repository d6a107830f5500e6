/*
 * Reads minisign public-key and signature files and verifies a package against them, doing Base64,
 * hashing and Ed25519 checks through libsodium bound at run time. Each public function first asks
 * sodium(), which loads and starts the library once for the whole process. A failed start stays
 * failed, and those functions then fail with the same text. Verification checks the key id first,
 * then the content signature over the content or its digest, then the global signature over that
 * signature and the trusted comment.
 */
#include "platform/codec/signature.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "platform/shared_library.h"

namespace zavo::codec {
namespace {

// clang-format off
#define ZAVO_SODIUM_FUNCTIONS(X)    \
    X(sodium_init)                  \
    X(sodium_base642bin)            \
    X(sodium_bin2base64)            \
    X(crypto_generichash)           \
    X(crypto_sign_verify_detached)
// clang-format on

struct Sodium {
    ZAVO_SODIUM_FUNCTIONS(ZAVO_LIBRARY_SLOT)
};

constexpr std::string_view kNoLibraryText = "the cryptography library could not start";

// minisign's format constants.
constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kAlgorithmLegacy = "Ed";
constexpr std::string_view kAlgorithmPrehashed = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + 8 + 32;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + 8 + 64;
// Far beyond any real comment; a signature file is a few hundred bytes.
constexpr std::size_t kMaxFileBytes = std::size_t{64} * 1024;

// Opened and started by the first update check that verifies a package
// (the ABI these headers describe); nullptr when that failed.
const Sodium* sodium() {
    // A function-local static is initialised once, even with concurrent callers, so the load is
    // never retried.
    static const std::optional<Sodium> ready = [] {
        auto bound = platform::load_library<Sodium>(
            "libsodium.so.23",
            [](const platform::BoundLibrary& lib, Sodium& f) { return true ZAVO_SODIUM_FUNCTIONS(ZAVO_LIBRARY_BIND); });
        // A library that loads but whose sodium_init reports a negative result is treated as
        // absent.
        if (bound && bound->sodium_init() < 0) bound.reset();
        return bound;
    }();
    return ready ? &*ready : nullptr;
}

// The file's lines without their line ends; a last empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // For "a\r\nb\n" the loop yields "a" and "b"; the final newline leaves the text empty, so
        // no empty line follows. An empty middle line, as in "a\n\nb", is kept.
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A Base64 line of exactly `size` bytes, or the format error.
Result<std::string> decode_line(std::string_view line, std::size_t size) {
    // A decoding error and a wrong length give the same format text, so the Base64 offset is not
    // reported.
    auto bytes = base64_decode(line);
    if (!bytes || bytes->size() != size) return fail(std::string(kInvalidEncodingText));
    return bytes;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    // Reads N bytes from `bytes` without checking. The callers rely on decode_line having fixed
    // the exact line length.
    std::copy_n(bytes.begin(), N, out.begin());
}

bool ed25519_ok(const Sodium& lib, const Ed25519Signature& sig, std::span<const std::uint8_t> message,
                const PublicKey& key) {
    // libsodium returns 0 only for a valid signature.
    return lib.crypto_sign_verify_detached(sig.data(), message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

bool signature_library_ready() { return sodium() != nullptr; }

Result<std::string> base64_decode(std::string_view text) {
    const Sodium* lib = sodium();
    if (!lib) return fail(std::string(kNoLibraryText));
    // Each 4 characters give at most 3 bytes, and 3 more cover a short last group. For 8
    // characters that is 9 bytes of room.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    int status = lib->sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL);
    // Decoding that stops before the end of the text fails, with the offset where it stopped, or 0
    // when no end was reported.
    if (status != 0 || end != text.data() + text.size()) {
        const std::size_t offset = end ? static_cast<std::size_t>(end - text.data()) : 0;
        return fail(fmt::format("Invalid Base64 input at offset {}", offset));
    }
    out.resize(length);
    return out;
}

Result<std::string> base64_encode(std::string_view bytes) {
    const Sodium* lib = sodium();
    if (!lib) return fail(std::string(kNoLibraryText));
    // The length counts the terminating NUL: 3 bytes give 4 characters plus 1.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    lib->sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

Result<PublicKey> read_public_key(std::string_view text) {
    // The size is capped before the lines are split, so an oversized file costs no scanning.
    if (text.size() > kMaxFileBytes) return fail(std::string(kInvalidEncodingText));
    auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(std::string(kInvalidEncodingText));
    auto bytes = ZAVO_TRY(decode_line(lines[1], kKeyLineBytes));
    std::string_view view(bytes);
    // Keys take only the "Ed" tag. The prehashed "ED" tag is accepted for signatures alone.
    if (view.substr(0, kAlgorithmBytes) != kAlgorithmLegacy) return fail(std::string(kUnsupportedAlgorithmText));
    PublicKey key;
    copy_into(key.key_id, view.substr(kAlgorithmBytes));
    copy_into(key.key, view.substr(kAlgorithmBytes + key.key_id.size()));
    return key;
}

Result<Signature> read_signature(std::string_view text) {
    if (text.size() > kMaxFileBytes) return fail(std::string(kInvalidEncodingText));
    auto lines = lines_of(text);
    // The four lines are the untrusted comment, the signature line, the trusted comment and the
    // global signature.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
        return fail(std::string(kInvalidEncodingText));
    auto bytes = ZAVO_TRY(decode_line(lines[1], kSignatureLineBytes));
    auto global = ZAVO_TRY(decode_line(lines[3], std::tuple_size_v<Ed25519Signature>));
    std::string_view view(bytes);
    std::string_view algorithm = view.substr(0, kAlgorithmBytes);
    if (algorithm != kAlgorithmLegacy && algorithm != kAlgorithmPrehashed)
        return fail(std::string(kUnexpectedAlgorithmText));
    Signature signature;
    // verify_signature uses this flag to choose whether the content or its digest is checked.
    signature.prehashed = algorithm == kAlgorithmPrehashed;
    copy_into(signature.key_id, view.substr(kAlgorithmBytes));
    copy_into(signature.content_signature, view.substr(kAlgorithmBytes + signature.key_id.size()));
    // The prefix is stripped, and these exact bytes go into the global check, so any change to the
    // comment fails it.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    copy_into(signature.global_signature, global);
    return signature;
}

Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> content) {
    const Sodium* lib = sodium();
    if (!lib) return fail(std::string(kNoLibraryText));
    // The key id: a signature of another key is named as such, not as a bad signature.
    if (signature.key_id != key.key_id) return fail(std::string(kOtherKeyText));
    // The content, or its BLAKE2b-512 digest for the prehashed kind.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> signed_bytes = content;
    if (signature.prehashed) {
        // Unkeyed BLAKE2b with the maximum output length fills the whole digest array.
        lib->crypto_generichash(digest.data(), digest.size(), content.data(), content.size(), nullptr, 0);
        signed_bytes = digest;
    }
    if (!ed25519_ok(*lib, signature.content_signature, signed_bytes, key))
        return fail(std::string(kVerificationFailedText));
    // The global signature binds the trusted comment to this signature.
    std::vector<std::uint8_t> global(signature.content_signature.begin(), signature.content_signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    // Only the content signature and then the comment bytes are signed here; the content itself
    // was covered by the first check.
    if (!ed25519_ok(*lib, signature.global_signature, global, key)) return fail(std::string(kVerificationFailedText));
    return {};
}

}  // namespace zavo::codec
