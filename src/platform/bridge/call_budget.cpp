/*
 * Counts one page's calls and bytes in flight against fixed ceilings, refusing before taking
 * anything.
 */
#include "platform/bridge/call_budget.h"

namespace zavo::bridge {

std::string_view CallBudget::refusal(std::size_t bytes) const {
    if (calls_ >= kMaxCallsInFlight) return kTooManyCalls;
    // Compared by subtraction so bytes_ + bytes cannot overflow; holding 60 MiB, a 5 MiB call is
    // refused since only 4 MiB remain.
    if (bytes > kMaxBytesInFlight - bytes_) return kTooManyBytes;
    return {};
}

std::string_view CallBudget::take(std::size_t bytes) {
    std::string_view refused = refusal(bytes);
    if (!refused.empty()) return refused;
    ++calls_;
    bytes_ += bytes;
    return {};
}

void CallBudget::give_back(std::size_t bytes) {
    if (calls_ > 0) --calls_;
    // Clamped at zero so a give_back larger than what is held cannot wrap the unsigned count.
    bytes_ = bytes <= bytes_ ? bytes_ - bytes : 0;
}

}  // namespace zavo::bridge
