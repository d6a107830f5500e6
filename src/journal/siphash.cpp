/*
 * Keyed SipHash over a byte string: State holds four words seeded from the key, absorb() mixes
 * each little-endian 8-byte word in with the caller's number of rounds, and after the tail word
 * the finalization rounds fold the state into one 64-bit result.
 */
#include "journal/siphash.h"

namespace zavo::journal {
namespace {

// Only called with b from 13 to 32, so both shifts stay below 64.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t word, int rounds) {
        v3 ^= word;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= word;
    }
};

// Little-endian load of up to 8 bytes.
std::uint64_t load(std::string_view bytes) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        word |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return word;
}

}  // namespace

std::uint64_t siphash(const SipKey& key, std::string_view message, int compression_rounds, int final_rounds) {
    State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL, key.k0 ^ 0x6c7967656e657261ULL,
            key.k1 ^ 0x7465646279746573ULL};
    // The bytes in full 8-byte words: a 19-byte message gives 16, two words, leaving a 3-byte
    // tail.
    std::size_t whole = message.size() - message.size() % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(load(message.substr(i, 8)), compression_rounds);
    // The last word carries the message length in its top byte.
    s.absorb(load(message.substr(whole)) | (std::uint64_t(message.size() & 0xFF) << 56), compression_rounds);
    // Marks the start of finalization, separating it from the compression rounds.
    s.v2 ^= 0xFF;
    for (int i = 0; i < final_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace zavo::journal
