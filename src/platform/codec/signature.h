#pragma once
// minisign signatures checked with libsodium: the public key and signature
// files, their Base64 lines, and verification in minisign's order
// (algorithm, key id, the signature over the content, the global signature
// over the signature and its trusted comment) before anything is trusted.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zavo::codec {

inline constexpr std::string_view kInvalidEncodingText = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithmText = "Unexpected signature algorithm";
inline constexpr std::string_view kUnsupportedAlgorithmText =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKeyText =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailedText = "The signature verification failed";

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": Ed25519 over the BLAKE2b-512 digest; "Ed": over the content
    KeyId key_id{};
    Ed25519Signature content_signature{};
    std::string trusted_comment;  // after "trusted comment: "
    Ed25519Signature global_signature{};
};

// Whether libsodium opens and starts with every function used here; the
// first call (this or any below) opens it for the rest of the process.
bool signature_library_ready();

// Standard Base64 with padding; the error names the first offending offset.
// Both fail when the cryptography library cannot be loaded.
Result<std::string> base64_decode(std::string_view text);
Result<std::string> base64_encode(std::string_view bytes);

// The text of a minisign public key file (comment line, key line).
Result<PublicKey> read_public_key(std::string_view text);
// The text of a minisign signature file (four lines).
Result<Signature> read_signature(std::string_view text);

// Checks `content` against `signature` made by `key`, in minisign's order.
Result<void> verify_signature(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> content);

}  // namespace zavo::codec
