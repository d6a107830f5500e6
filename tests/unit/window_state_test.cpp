/*
 * Checks that window state is written to a JSON file in one fixed indented layout and read back
 * equal, and that any file content the loader cannot use gives an empty map. Each test gets a
 * fresh directory from mkdtemp. It writes raw bytes into the state file with put and reads them
 * back with content, and the directory is removed when the test ends.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "lib/window_state_file.h"

namespace zavo {
namespace {

namespace fs = std::filesystem;

class WindowStateFile : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zavo-window-state-XXXXXX";
        // mkdtemp fills in the trailing XXXXXX of the local buffer in place, so the result is
        // copied into dir_ before the buffer goes out of scope.
        dir_ = mkdtemp(pattern);
        file_ = dir_ / ".window-state.json";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Binary mode writes the bytes exactly as given, with no newline translation, so the loader
    // sees each row unchanged.
    void put(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
    std::string content() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
    fs::path file_;
};

// These are the exact bytes the save must produce: two-space indent, keys in this order and no
// trailing newline; negative x and prev_y show that negative coordinates are kept.
constexpr const char* kGolden = R"({
  "main": {
    "width": 1280,
    "height": 850,
    "x": -1920,
    "y": 25,
    "prev_x": 4294,
    "prev_y": -7,
    "maximized": true,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

TEST_F(WindowStateFile, WritesTheKnownLayoutAndReadsItBack) {
    const WindowState main{1280, 850, -1920, 25, 4294, -7, true, true, true, false};
    ASSERT_TRUE(save_window_states(file_, {{"main", main}}));
    EXPECT_EQ(content(), kGolden);
    // A successful save must leave no .tmp file beside the state file.
    EXPECT_FALSE(fs::exists(dir_ / ".window-state.json.tmp"));
    const auto loaded = load_window_states(file_);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.at("main"), main);
}

TEST_F(WindowStateFile, UnusableContentGivesNoState) {
    const std::string valid_entry =
        R"({"width": 800, "height": 600, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
    // Each row fails differently: empty, not JSON, not an object, an entry that is not an object
    // or lacks fields, a negative or fractional width, an x above the 32-bit int maximum of
    // 2147483647, a non-boolean flag, or JSON cut short.
    const std::string rows[] = {
        "",
        "not json",
        "[]",
        R"({"main": 5})",
        R"({"main": {"width": 800}})",
        R"({"main": {"width": -800, "height": 600, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
        R"({"main": {"width": 800.5, "height": 600, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
        R"({"main": {"width": 800, "height": 600, "x": 3000000000, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": false, "visible": true, "decorated": true, "fullscreen": false}})",
        R"({"main": {"width": 800, "height": 600, "x": 0, "y": 0, "prev_x": 0, "prev_y": 0,
            "maximized": "no", "visible": true, "decorated": true, "fullscreen": false}})",
        R"({"main": )" + valid_entry,  // cut short
    };
    // A file that does not exist also counts as no state.
    EXPECT_TRUE(load_window_states(file_).empty()) << "missing file";
    for (const std::string& row : rows) {
        put(row);
        EXPECT_TRUE(load_window_states(file_).empty()) << row;
    }
    // A key whose value is not an entry is skipped without discarding the valid main entry, so
    // exactly one element is loaded.
    put(R"({"main": )" + valid_entry + R"(, "settings": true})");
    EXPECT_EQ(load_window_states(file_).size(), 1u);
}

}  // namespace
}  // namespace zavo
