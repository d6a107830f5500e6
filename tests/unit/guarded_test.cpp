/*
 * Checks async::Guarded: lock() yields a guard that tests true and dereferences to the value, and
 * a guard that has been moved still releases the lock. An exception leaving a guard's scope marks
 * the value poisoned, and after that lock() returns a guard that tests false and throws
 * std::logic_error when used. A guard taken and released inside a destructor that runs during an
 * unrelated exception's unwinding leaves the value unpoisoned.
 */
#include "platform/async/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zavo {
namespace {

TEST(Guarded, NormalUnlockKeepsTheMutexUsable) {
    async::Guarded<std::vector<int>> values;
    {
        auto guard = values.lock();
        ASSERT_TRUE(guard);
        guard->push_back(1);
    }
    {
        auto moved = values.lock();
        // The third lock succeeds and sees both values, which shows the moved guard released the
        // mutex when its scope ended.
        auto guard = std::move(moved);
        guard->push_back(2);
    }
    auto guard = values.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(*guard, (std::vector<int>{1, 2}));
    EXPECT_FALSE(values.poisoned());
}

TEST(Guarded, HolderThatFailsLeavesItPoisoned) {
    async::Guarded<std::string> text("settings");
    try {
        auto guard = text.lock();
        *guard = "half-writ";
        throw std::runtime_error("disk full");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(text.poisoned());
    auto guard = text.lock();
    EXPECT_FALSE(guard);
    EXPECT_THROW(guard->size(), std::logic_error);
}

// A lock taken and released inside clean-up code that runs while another
// failure unwinds is not itself a failed holder.
TEST(Guarded, CleanUpDuringUnwindingDoesNotPoison) {
    async::Guarded<int> counter(0);
    struct CleanUp {
        async::Guarded<int>& counter;
        ~CleanUp() {
            auto guard = counter.lock();
            ++*guard;
        }
    };
    try {
        CleanUp clean_up{counter};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(counter.poisoned());
    auto guard = counter.lock();
    ASSERT_TRUE(guard);
    EXPECT_EQ(*guard, 1);
}

}  // namespace
}  // namespace zavo
