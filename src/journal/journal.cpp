// The print-once journal and its file "print-journal.json".
#include "journal/journal.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/clock.h"
#include "core/json_read.h"
#include "platform/os/atomic_file.h"

namespace zavo {
namespace journal {

bool valid_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyBytes) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_';
    });
}

std::unordered_map<std::string, std::uint64_t> parse_entries(std::string_view bytes) {
    const auto document = json_read::parse_document(bytes);
    if (!document || !document->is_object()) return {};
    std::unordered_map<std::string, std::uint64_t> map;
    for (auto it = document->begin(); it != document->end(); ++it) {
        // One value of another kind empties the whole journal.
        if (!it.value().is_number_unsigned()) return {};
        map[it.key()] = it.value().get<std::uint64_t>();
    }
    return map;
}

std::string serialize(const std::unordered_map<std::string, std::uint64_t>& map) {
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [key, time] : map) document[key] = time;
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace journal

Journal Journal::load(const std::filesystem::path& path) {
    Journal out{path, {}};
    // Read and parse; any failure leaves the map empty.
    auto bytes = os::read_file(path, journal::kMaxJournalBytes);
    if (!bytes) return out;
    out.map = journal::parse_entries(bytes.value());
    // Keys that no job could carry.
    std::erase_if(out.map, [](const auto& entry) { return !journal::valid_key(entry.first); });
    // The limits, as of now; the file is written back only by record().
    out.prune(clock::now_ms());
    return out;
}

void Journal::prune(std::uint64_t now) {
    // Age: an entry dated in the future has age 0 and stays.
    std::erase_if(map, [now](const auto& entry) {
        const std::uint64_t age = entry.second > now ? 0 : now - entry.second;
        return age >= journal::kMaxAgeMs;
    });
    // Size: keep every entry at or after the 5,000th newest time.
    if (map.size() <= journal::kMaxEntries) return;
    std::vector<std::uint64_t> times;
    times.reserve(map.size());
    for (const auto& entry : map) times.push_back(entry.second);
    const std::size_t cut = times.size() - journal::kMaxEntries;
    std::nth_element(times.begin(), times.begin() + std::ptrdiff_t(cut), times.end());
    const std::uint64_t cutoff = times[cut];
    std::erase_if(map, [cutoff](const auto& entry) { return entry.second < cutoff; });
}

Result<void> Journal::record(const std::string& key, std::uint64_t now) {
    // In memory first: the key counts as printed even if the save fails.
    map[key] = now;
    prune(now);
    // Directory, then the compact object through "print-journal.tmp".
    ZAVO_TRY(os::create_parent(path));
    return os::replace_file(path, journal::serialize(map));
}

bool Journal::contains(std::string_view key) const { return map.find(std::string(key)) != map.end(); }

}  // namespace zavo
