#pragma once
// Unicode character classes and case mapping for texts that name things
// (printer queues), through ICU so that Cyrillic and other scripts get the
// same treatment as Latin letters.
#include <string>
#include <string_view>

namespace zavo::codec {

// Letters and digits in the Unicode sense: the Alphabetic property, or a
// numeric general category (Nd, Nl, No).
bool is_letter_or_digit(char32_t scalar);

// Full case mappings of the root locale ("ß" upper-cases to "SS"). Invalid
// UTF-8 is read as U+FFFD first.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace zavo::codec
