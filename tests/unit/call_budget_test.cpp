// What one page may have in flight through the command bridge: the bounds
// hold exactly at their limits, a refused call takes nothing, and what an
// answered call gives back is free again.
#include "platform/bridge/call_budget.h"

#include <gtest/gtest.h>

namespace zavo {
namespace {

using namespace bridge;

TEST(CallBudget, BytesAreBoundedAtTheirLimitAndComeBackWithTheAnswer) {
    CallBudget budget;
    EXPECT_EQ(budget.take(20'000'000), "");
    EXPECT_EQ(budget.take(20'000'000), "");
    EXPECT_EQ(budget.take(20'000'000), "");
    // 60 MB taken: what is left of the 64 MiB, and not a byte more.
    const std::size_t left = kMaxBytesInFlight - 60'000'000;
    EXPECT_EQ(budget.refusal(left + 1), kTooManyBytes);
    EXPECT_EQ(budget.take(left + 1), kTooManyBytes);
    EXPECT_EQ(budget.bytes(), 60'000'000u);  // a refused call takes nothing
    EXPECT_EQ(budget.calls(), 3u);
    EXPECT_EQ(budget.take(left), "");
    EXPECT_EQ(budget.take(1), kTooManyBytes);

    budget.give_back(20'000'000);
    EXPECT_EQ(budget.take(20'000'000), "");
    // One call larger than the whole budget never fits, even into an empty one.
    EXPECT_EQ(CallBudget().take(kMaxBytesInFlight + 1), kTooManyBytes);
    EXPECT_EQ(CallBudget().take(kMaxBytesInFlight), "");
}

TEST(CallBudget, CallsAreBoundedAtTheirLimitEvenWhenEmpty) {
    CallBudget budget;
    for (std::size_t i = 0; i < kMaxCallsInFlight; ++i) ASSERT_EQ(budget.take(0), "") << i;
    EXPECT_EQ(budget.take(0), kTooManyCalls);
    // The count is judged before the bytes.
    EXPECT_EQ(budget.take(kMaxBytesInFlight + 1), kTooManyCalls);
    budget.give_back(0);
    EXPECT_EQ(budget.take(0), "");
    EXPECT_EQ(budget.calls(), kMaxCallsInFlight);
}

}  // namespace
}  // namespace zavo
