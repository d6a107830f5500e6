/*
 * Routes Unicode classification and case mapping through ICU. Every text is first passed through
 * lossy, which replaces malformed UTF-8 with U+FFFD using the utf8 helpers. It is then converted
 * to an ICU string, mapped in the root locale, and written back as UTF-8.
 */
#include "platform/codec/unicode_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/codec/utf8.h"

namespace zavo::codec {

bool is_letter_or_digit(char32_t scalar) {
    const auto c = static_cast<UChar32>(scalar);
    // Alphabetic takes in more than the letter categories, so it is tested first; the numeric
    // categories then add the digits.
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = static_cast<UCharCategory>(u_charType(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

namespace {

// ICU replaces malformed input on its own, but not the way the rest of the
// program does; decoding first keeps one rule everywhere.
icu::UnicodeString to_icu(std::string_view text) {
    // Any malformed sequence becomes U+FFFD here, before ICU sees the text.
    const std::string clean = lossy(text);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<std::int32_t>(clean.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string to_lower(std::string_view text) { return to_utf8(to_icu(text).toLower(icu::Locale::getRoot())); }

std::string to_upper(std::string_view text) { return to_utf8(to_icu(text).toUpper(icu::Locale::getRoot())); }

std::string lossy(std::string_view bytes) {
    // Valid input is copied unchanged. Otherwise each bad byte grows to three: "a\xFFb" (3 bytes)
    // becomes 61 EF BF BD 62 (5 bytes).
    if (codec::utf8_valid(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) codec::utf8_append(out, codec::utf8_next(bytes, pos));
    return out;
}

}  // namespace zavo::codec
