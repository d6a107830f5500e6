// Domain to ASCII: UTS #46 ToASCII through ICU, with the options the URL
// Standard gives it (beStrict false): CheckHyphens false, CheckBidi true,
// CheckJoiners true, UseSTD3ASCIIRules false, Transitional_Processing false,
// VerifyDnsLength false.
//
// ICU has no switch for the hyphen and DNS length rules: it always applies
// them and reports a violation as an error bit, without changing the output.
// Those bits are ignored here, which is how the standard's "false" reads.
#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "platform/url/detail.h"
#include "platform/url/url.h"

namespace zavo::url {
namespace {

using detail::ascii_lowercase;

constexpr std::uint32_t kOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_forbidden_domain_code_point(char c) {
    const auto b = static_cast<unsigned char>(c);
    return detail::is_forbidden_host_code_point(c) || c == '%' || b <= 0x1F || b == 0x7F;
}

bool has_forbidden_domain_code_point(std::string_view s) {
    for (char c : s)
        if (is_forbidden_domain_code_point(c)) return true;
    return false;
}

const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(kOptions, &status);
        if (U_FAILURE(status)) opened = nullptr;
        return std::unique_ptr<UIDNA, decltype(&uidna_close)>(opened, &uidna_close);
    }();
    return idna.get();
}

// The whole domain goes to ICU at once: the bidi rule looks across labels
// (in a domain with a right-to-left label, every label must satisfy it).
std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    const UIDNA* idna = uts46();
    constexpr std::size_t kMaxInput = (std::numeric_limits<std::int32_t>::max() - 16) / 2;  // ICU counts in int32_t
    if (!idna || domain.size() > kMaxInput) return std::nullopt;
    std::string out(domain.size() * 2 + 16, '\0');  // grown below if Punycode needs more
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), std::int32_t(domain.size()), out.data(),
                                                     std::int32_t(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(std::size_t(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
        out.resize(std::size_t(length));
        // A label with an error that is not ignored stays in Unicode; only
        // ignored errors got here, so the result is ASCII. Checked all the
        // same, as a host name must never carry anything else.
        if (!is_ascii(out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    // For an ASCII domain, the result is the domain lower-cased whatever
    // ToASCII says: its failures there (invalid Punycode behind "xn--", a
    // bidi violation) are validation errors only, kept for compatibility
    // with names in use on the web. This parser reports no validation
    // errors, so ICU is not asked.
    auto result = is_ascii(domain) ? std::optional(ascii_lowercase(domain)) : uts46_to_ascii(domain);
    // A failure or an empty result is a failure.
    if (!result || result->empty()) return std::nullopt;
    // The host parser's next step, kept here so that no caller gets a domain
    // with a forbidden code point, which ToASCII without STD3 rules lets
    // through. It reads the result, not the input: NFC composes "<" and
    // U+0338 into U+226E, which is valid.
    if (has_forbidden_domain_code_point(*result)) return std::nullopt;
    return result;
}

}  // namespace zavo::url
