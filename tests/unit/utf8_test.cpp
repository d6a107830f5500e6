// UTF-8 decoding and trimming by the Unicode White_Space property.
#include "platform/codec/utf8.h"

#include <gtest/gtest.h>

namespace zavo {
namespace {

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
    const std::pair<std::string, std::string> rows[] = {
        {" \t\n\v\f\r192.168.1.50\r\n", "192.168.1.50"},
        {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u0085", "x"},
        {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
        {"\ufeffx", "\ufeffx"},              // nor is the byte-order mark
        {"a b", "a b"},
        {" \u3000 ", ""},
        {"", ""},
        {"\xff x \xff", "\xff x \xff"},  // malformed bytes are not space
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(codec::utf8_trim(text), expected) << text;
}

TEST(Utf8, ValidRejectsMalformedSequences) {
    const std::pair<std::string, bool> rows[] = {
        {"plain", true},
        {"Ժ ж €  𝄞", true},
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xe2\x82", false},          // cut short
        {"\x80", false},
    };
    for (const auto& [text, valid] : rows) EXPECT_EQ(codec::utf8_valid(text), valid) << text;
}

}  // namespace
}  // namespace zavo
