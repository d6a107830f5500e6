#pragma once
// Keyed SipHash with a chosen number of compression and finalization rounds
// (SipHash-2-4 is the reference function; the device identifier uses 1-3).
#include <cstdint>
#include <string_view>

namespace zavo::journal {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

std::uint64_t siphash(const SipKey& key, std::string_view message, int compression_rounds, int final_rounds);

}  // namespace zavo::journal
