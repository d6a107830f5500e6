#pragma once
// Small UTF-8 helpers for texts that come from files and pages: decoding into
// Unicode scalar values and trimming white space by the Unicode White_Space
// property (not only ASCII blanks).
#include <cstddef>
#include <string>
#include <string_view>

namespace zavo::codec {

inline constexpr char32_t kUtf8Replacement = 0xFFFD;

// Decodes the scalar value at `text[pos]` and advances `pos` past it. A
// malformed or truncated sequence yields U+FFFD and advances one byte.
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value.
void utf8_append(std::string& out, char32_t scalar);

// True when the text is well-formed UTF-8 (no surrogates, no overlongs).
bool utf8_valid(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t scalar);

// The text without leading and trailing White_Space characters. For valid
// UTF-8 the result is valid UTF-8 too.
std::string_view utf8_trim(std::string_view text);

}  // namespace zavo::codec
