#pragma once
// The records that the crash test's writer saves, step by step: the content
// after step n is a pure function of n, so the test can tell which complete
// state a file holds after the writer was killed.
#include <cstdint>
#include <string>

#include "attempts/attempts.h"
#include "config/config.h"
#include "journal/journal.h"

namespace zavo::crash {

// Step n of the settings: a name long enough to need several blocks' worth
// of writing, and n as the auto-print time.
inline Config settings_at(std::uint64_t n) {
    Config config;
    config.receipt.printerName = std::string(200, 'p') + "-" + std::to_string(n);
    config.kitchen.printer.printerName = std::string(256, 'k');
    config.autoPrint = true;
    config.autoPrintSince = n;
    return config;
}

inline std::uint64_t settings_step(const Config& config) { return config.autoPrintSince; }

// The journal holds 300 fixed keys and "latest" dated base + n.
inline constexpr int kSeedKeys = 300;
inline std::string seed_key(int i) { return "seed-" + std::to_string(i) + "-" + std::string(40, 's'); }

inline Journal journal_at(const std::filesystem::path& path, std::uint64_t base, std::uint64_t n) {
    Journal journal{path, {}};
    for (int i = 0; i < kSeedKeys; ++i) journal.map[seed_key(i)] = base;
    journal.map["latest"] = base + n;
    return journal;
}

// Attempt n has time n; the log after step n holds the newest 30 of 1..n.
inline Attempt attempt_at(std::uint64_t n) {
    return {n, "order-" + std::to_string(n), "T" + std::to_string(n % 100), Reason::Failed,
            "printer error " + std::string(120, 'e') + std::to_string(n)};
}

inline std::deque<Attempt> attempts_at(std::uint64_t n) {
    std::deque<Attempt> list;
    for (std::uint64_t i = n; i >= 1 && list.size() < attempts::kMaxRecords; --i) list.push_back(attempt_at(i));
    return list;
}

}  // namespace zavo::crash
