// The size of a new settings window from the primary monitor's work area.
#include <gtest/gtest.h>

#include "lib/windows.h"

namespace zavo {
namespace {

TEST(SettingsWindowSize, FollowsTheWorkAreaWithinItsLimits) {
    struct Row {
        const char* name;
        std::optional<platform::Monitor> monitor;
        double width, height;
    };
    const Row rows[] = {
        {"large retina screen", platform::Monitor{2880, 1750, 2}, 760, 851},
        {"tiny screen", platform::Monitor{400, 300, 1}, 420, 400},
        {"no monitor", std::nullopt, 760, 880},
        {"full HD", platform::Monitor{1920, 1040, 1}, 760, 880},
        {"fractional result", platform::Monitor{1000, 801, 1.5}, 642.6666666666666, 510},
    };
    for (const Row& row : rows) {
        platform::Size size = settings_window_size(row.monitor);
        EXPECT_DOUBLE_EQ(size.width, row.width) << row.name;
        EXPECT_DOUBLE_EQ(size.height, row.height) << row.name;
    }
}

}  // namespace
}  // namespace zavo
