// "last-printer" as start-up reads it: trimmed, at most 300 characters,
// empty when it cannot be read.
#include "config/last_printer.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace zavo {
namespace {

// Leading and trailing white space is trimmed first, including no-break, em and ideographic
// spaces. The cut then counts characters, not bytes: 500 two-byte letters keep their first 600
// bytes, so no character is split.
TEST(LastPrinter, IsTrimmedAndCutToThreeHundredCharacters) {
    const std::string armenian_500 = [] {
        std::string text;
        for (int i = 0; i < 500; ++i) text += "Ա";  // two bytes each
        return text;
    }();
    struct Row {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"spaces and a line break", "  tcp:192.168.1.50:9100 \n", "tcp:192.168.1.50:9100"},
        {"tabs and CRLF", "\tsystem:Kitchen\r\n", "system:Kitchen"},
        {"Unicode spaces", "\u00a0\u2003system:Bar\u3000", "system:Bar"},
        {"500 characters", std::string(500, 'x'), std::string(300, 'x')},
        {"characters, not bytes", armenian_500, armenian_500.substr(0, 600)},
        {"only white space", " \n\t ", ""},
        {"not UTF-8", "tcp:\xff\xfe", ""},
        {"a NUL byte", std::string("tcp:1\0 2", 8), ""},
    };
    testing::TempDir dir;
    for (const Row& row : rows) {
        std::ofstream(dir / "last-printer", std::ios::binary | std::ios::trunc) << row.bytes;
        EXPECT_EQ(config::read_last_printer((dir / "last-printer").string()), row.expected) << row.name;
    }
    // A missing file and a path that is a directory both give an empty string rather than an
    // error.
    EXPECT_EQ(config::read_last_printer((dir / "missing").string()), "");
    EXPECT_EQ(config::read_last_printer(dir.path().string()), "") << "a directory";
}

}  // namespace
}  // namespace zavo
