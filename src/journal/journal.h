#pragma once
// The print-once journal: a job key prints at most once on this device while
// the key is in the journal. It keeps a key for 48 hours and at most the
// newest 5,000 keys, and survives restarts in "print-journal.json". Beside it,
// the device identifier kept in "device-id". No function here takes a lock:
// the journal lives in AppState under its own mutex.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/result.h"

namespace zavo {

struct Journal {
    std::filesystem::path path;                          // "print-journal.json"
    std::unordered_map<std::string, std::uint64_t> map;  // job key -> print time, ms since the epoch

    // Reads the file; a missing or malformed file gives an empty journal.
    // Never fails and never writes the file.
    static Journal load(const std::filesystem::path& path);

    // Drops entries 48 hours old or older, then keeps the newest 5,000 (all
    // entries that share the cutoff time stay).
    void prune(std::uint64_t now);

    // Adds or re-dates the key, prunes and replaces the file atomically. On
    // failure the key stays in memory and the error text is returned.
    Result<void> record(const std::string& key, std::uint64_t now);

    bool contains(std::string_view key) const;
};

namespace journal {

inline constexpr std::uint64_t kMaxAgeMs = 172'800'000;  // 48 hours
inline constexpr std::size_t kMaxEntries = 5'000;
inline constexpr std::size_t kMaxKeyBytes = 120;
// The largest "print-journal.json" that is read. 5,000 keys of 120 bytes
// take under 1 MiB; entries that share one time may add more.
inline constexpr std::size_t kMaxJournalBytes = 32 << 20;
// The largest "device-id" that is read; an identifier is 32 bytes.
inline constexpr std::size_t kMaxDeviceIdBytes = 64 << 10;

// 1 to 120 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool valid_key(std::string_view key);

// The entries that a journal file holds: empty unless the bytes are one JSON
// object whose values are all integers from 0 to 2^64 - 1. Keys are not
// checked here.
std::unordered_map<std::string, std::uint64_t> parse_entries(std::string_view bytes);

// The compact JSON object of the entries.
std::string serialize(const std::unordered_map<std::string, std::uint64_t>& map);

// Reads "device-id" (32 hexadecimal digits after trimming, kept in their
// case) or makes a new lower-case identifier and writes it there. Never fails.
std::string device_id(const std::filesystem::path& path);

// Whether the trimmed file content is an identifier as device_id keeps it.
bool valid_device_id(std::string_view text);

// A new identifier: two keyed SipHash-1-3 halves over the time, the process
// id and the half's number, keys from the system's random source.
std::string new_device_id();

}  // namespace journal
}  // namespace zavo
