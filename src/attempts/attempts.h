#pragma once
// The auto-print attempts log: why an order was or was not printed
// automatically on this device. The 30 most recent records, newest first, in
// memory and in "auto-print-attempts.json". No function here takes a lock:
// the log lives in AppState under its own mutex.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zavo {

enum class Reason {
    Printed,
    Skipped,
    Failed,
    Off,
    NoPrinter,
    Taken,
    BeforeSwitch,
    AwaitingPayment,
    ServerError,
};

struct Attempt {
    std::uint64_t at = 0;  // ms since the epoch
    std::string key;
    std::string label;  // after attempts::clean_label
    Reason reason = Reason::Printed;
    std::string detail;  // after attempts::clean_detail

    bool operator==(const Attempt&) const = default;
};

struct Attempts {
    std::filesystem::path path;  // "auto-print-attempts.json"
    std::deque<Attempt> list;    // newest first

    // Reads the file; a missing, unreadable or malformed file (one bad record
    // is enough) gives an empty log. Never fails and never writes the file.
    static Attempts load(const std::filesystem::path& path);

    // Adds the record at the front and saves the whole list; false when a
    // record with the same key, reason and detail is already there. A failed
    // save is logged and still counts as added.
    bool push(Attempt attempt);
};

namespace attempts {

inline constexpr std::string_view kTarget = "zavo_crm_lib::attempts";
inline constexpr std::size_t kMaxRecords = 30;
inline constexpr std::size_t kMaxLabelChars = 16;
inline constexpr std::size_t kMaxDetailChars = 160;
// The largest "auto-print-attempts.json" that is read: 30 records of the
// longest label and detail take about 30 KiB.
inline constexpr std::size_t kMaxFileBytes = 4 << 20;

std::string_view reason_text(Reason reason);  // "no_printer"
std::string_view reason_name(Reason reason);  // "NoPrinter"
std::optional<Reason> parse_reason(std::string_view text);

// ASCII letters, digits, "-" and "#" only, at most 16 of them.
std::string clean_label(std::string_view text);
// Control characters become spaces; the first 160 characters, trimmed.
std::string clean_detail(std::string_view text);

// The records a file holds, at most the first 30; nothing for a bad file.
std::deque<Attempt> parse_list(std::string_view bytes);

nlohmann::ordered_json to_json(const Attempt& attempt);
// The compact JSON array of the records.
std::string serialize(const std::deque<Attempt>& list);

}  // namespace attempts
}  // namespace zavo
