/*
 * Keeps byte blobs in a map from random hex id to entry, guarded by one mutex, each entry tagged
 * with its owner and an expiry time. Each put and take first sweeps out expired entries, so no
 * timer is needed. Put replaces the owner's earlier entry and evicts the soonest-expiring entries
 * when the map is full; take removes the entry it returns.
 */
#include "platform/bridge/one_use_store.h"

#include <array>

#include "platform/os/process.h"

namespace zavo::bridge {

std::string random_token() {
    std::array<unsigned char, 16> bits{};
    os::random_bytes(bits);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bits.size() * 2);
    for (unsigned char byte : bits) {
        // High nibble first, so the byte 0xa7 becomes "a7".
        token.push_back(kDigits[byte >> 4U]);
        token.push_back(kDigits[byte & 0x0fU]);
    }
    return token;
}

std::string OneUseStore::put(const std::string& owner, std::vector<std::uint8_t> bytes, Clock::time_point now) {
    std::string id = random_token();
    std::lock_guard lock(mutex_);
    sweep(now);
    std::erase_if(entries_, [&owner](const auto& entry) { return entry.second.owner == owner; });
    // Full: the entry that expires first makes room.
    while (!entries_.empty() && entries_.size() >= max_entries_) {
        // The emptiness guard ends the loop even when max_entries_ is 0. With a limit of 2 and
        // entries expiring at now+5s and now+9s, the now+5s entry is erased.
        auto oldest = entries_.begin();
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->second.expires < oldest->second.expires) oldest = it;
        entries_.erase(oldest);
    }
    entries_.emplace(id, Entry{owner, std::move(bytes), now + lifetime_});
    return id;
}

std::optional<std::vector<std::uint8_t>> OneUseStore::take(const std::string& owner, const std::string& id,
                                                           Clock::time_point now) {
    std::lock_guard lock(mutex_);
    sweep(now);
    auto found = entries_.find(id);
    if (found == entries_.end()) return std::nullopt;
    // Another document's id is left to its owner.
    if (found->second.owner != owner) return std::nullopt;
    // Extracting the node removes the entry and lets its bytes be moved out rather than copied.
    auto node = entries_.extract(found);
    return std::move(node.mapped().bytes);
}

void OneUseStore::drop(const std::string& owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&owner](const auto& entry) { return entry.second.owner == owner; });
}

std::size_t OneUseStore::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void OneUseStore::sweep(Clock::time_point now) {
    // Expiry is inclusive: an entry whose time equals `now` is already gone.
    std::erase_if(entries_, [now](const auto& entry) { return entry.second.expires <= now; });
}

}  // namespace zavo::bridge
