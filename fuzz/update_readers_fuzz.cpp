// The readers of what the update server sends: the release manifest, the
// semantic versions in it, and the signature (Base64 of a minisign file).
// Any bytes are read or refused with a text; a version that reads prints
// back to itself; a signature that reads is checked without a crash and
// only ever refused with one of the verification texts.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/codec/signature.h"
#include "update/release.h"
#include "update/updater.h"
#include "update/version.h"

namespace {

using namespace zavo;

// A key made for this target; nothing it signs matters.
constexpr const char* kPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQ0ZGNTI1NDNERTg0NzQyRgpSV1F2ZElUZVF5WDF6MUFHbXkzbkd2"
    "UmxrQXduTjI1Y3kreWNRTDEzZitoRFQ2a1JhYmRxVDNkMQo=";

void manifest(std::string_view bytes) {
    auto document = nlohmann::json::parse(bytes, nullptr, false);
    if (document.is_discarded()) return;
    auto release = update::read_release(document);
    if (!release) {
        FUZZ_CHECK(!release.error().empty());
        return;
    }
    auto again = update::parse_version(release->version.text());
    FUZZ_CHECK(again && *again == release->version);
    auto entry = update::choose_platform(*release, update::build_platform_keys());
    FUZZ_CHECK(entry || entry.error().starts_with("None of the fallback platforms"));
}

void version(std::string_view bytes) {
    auto parsed = update::parse_version(update::strip_v(bytes));
    if (parsed) FUZZ_CHECK(parsed->text() == update::strip_v(bytes));
    (void)update::check_rfc3339(bytes);
}

void signature_file(std::string_view bytes) {
    update::UpdateRecord record;
    record.version = "1.0.113";
    record.pubkey = kPubkey;
    auto encoded = codec::base64_encode(bytes);
    FUZZ_CHECK(encoded);  // the library is linked into this target
    record.signature = *encoded;
    auto verified = update::verify_package("package", record);
    FUZZ_CHECK(!verified);  // no input is a signature of this key
    auto decoded = codec::base64_decode(record.signature);
    FUZZ_CHECK(decoded && *decoded == bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            manifest(rest);
            break;
        case 1:
            version(rest);
            break;
        default:
            signature_file(rest);
            break;
    }
    return 0;
}
