#pragma once
// Bytes a page sent ahead of the call that uses them, kept under a random
// id until that call takes them. Each owner (a window's document) holds at
// most one entry; an entry is taken once, and goes unused after its lifetime
// or when its owner's document goes. Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavo::bridge {

// 128 random bits as 32 lower-case hex digits.
std::string random_token();

class OneUseStore {
public:
    using Clock = std::chrono::steady_clock;

    OneUseStore(Clock::duration lifetime, std::size_t max_entries) : lifetime_(lifetime), max_entries_(max_entries) {}

    // Keeps `bytes` for `owner` in place of what it kept before; the id
    // that takes them.
    std::string put(const std::string& owner, std::vector<std::uint8_t> bytes, Clock::time_point now = Clock::now());
    // The bytes under `id` when `owner` put them and they have not expired;
    // taken out, so an id never serves twice.
    std::optional<std::vector<std::uint8_t>> take(const std::string& owner, const std::string& id,
                                                  Clock::time_point now = Clock::now());
    // The owner's document is gone: so are its bytes.
    void drop(const std::string& owner);
    std::size_t size() const;

private:
    struct Entry {
        std::string owner;
        std::vector<std::uint8_t> bytes;
        Clock::time_point expires;
    };
    void sweep(Clock::time_point now);

    const Clock::duration lifetime_;
    const std::size_t max_entries_;
    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;  // by id
};

}  // namespace zavo::bridge
