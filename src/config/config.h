#pragma once
// The settings model and its file "settings.json". Loading is lenient: a
// damaged or outdated file never stops the application, and what the loader
// had to change is kept aside as a backup copy. Saving is strict: only
// settings that pass Config::validate reach the disk. All functions work on
// values and take no lock; the shared copy lives in AppState.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zavo {

// The fields of one printer section, in file order.
struct PrinterSection {
    std::string printerHost;
    std::uint16_t printerPort = 9100;
    std::uint16_t printerWidthMm = 80;
    std::string printerName;
    bool printerRaw = false;
    std::uint8_t copies = 1;

    bool operator==(const PrinterSection&) const = default;
};

// The separate kitchen printer; its defaults do not follow the receipt printer.
struct KitchenPrinter {
    bool enabled = false;
    PrinterSection printer;

    bool operator==(const KitchenPrinter&) const = default;
};

// The kind of a print job.
enum class Kind { Receipt, Kitchen };

// The printer resolved for one job.
struct Target {
    std::string host;
    std::string name;
    std::uint16_t port = 0;
    std::uint16_t widthMm = 80;
    bool raw = false;  // only with printerRaw and a printer name
    std::uint8_t copies = 1;

    bool operator==(const Target&) const = default;
};

// The file keeps the receipt printer's fields at the top level and the
// kitchen printer's under "kitchen".
struct Config {
    PrinterSection receipt;
    KitchenPrinter kitchen;
    bool autoPrint = false;
    bool autoPrintReceipt = false;
    std::uint64_t autoPrintSince = 0;  // ms since the epoch auto-printing is on; 0 while off
    std::string locale = "ru";
    bool autostart = false;
    bool closeToTray = false;

    // Reads, repairs and, when it had to change something, backs up the file.
    // Never fails and never writes "settings.json".
    static Config load(const std::filesystem::path& path);

    // The strict reader of the command argument `config`: unknown keys, wrong
    // JSON types and integers out of the field's width are refused with the
    // JSON reader's message; missing keys take their defaults.
    static Result<Config> from_command(const nlohmann::json& value);

    // "Invalid settings", "Choose one printer mode" or an address-rule text.
    Result<void> validate() const;

    // Validates, then replaces the file atomically through "settings.tmp".
    Result<void> save(const std::filesystem::path& path) const;

    // The printer of a job of this kind; nothing when that section has no
    // printer set.
    std::optional<Target> target(Kind kind) const;
    bool operator==(const Config&) const = default;
};

namespace config {

inline constexpr std::string_view kTarget = "zavo_crm_lib::config";
inline constexpr std::string_view kInvalidSettings = "Invalid settings";
inline constexpr std::string_view kOneMode = "Choose one printer mode";
inline constexpr std::string_view kNoDirectory = "Missing config directory";
inline constexpr std::size_t kMaxNameBytes = 256;
// The largest "settings.json" or backup that is read. A saved file is about
// 1 KiB; a larger one in its place is not the application's.
inline constexpr std::size_t kMaxSettingsBytes = 4 << 20;
// How many "-<n>" names a backup tries after its plain name is taken.
inline constexpr int kMaxBackupSuffix = 1'000;

// True for "ru", "am" and "en" exactly.
bool is_locale(std::string_view text);

// Checks one printer section for Config::validate.
Result<void> check_printer(std::string_view host, std::uint16_t port, std::string_view name, std::uint16_t width_mm,
                           std::uint8_t copies);

// The lenient reader of one printer section: a value of the wrong kind or out
// of range takes the fallback, the host is trimmed and must be an accepted
// printer address, a valid host clears the name, an over-long name is cleared.
PrinterSection read_printer(const nlohmann::json& section, const PrinterSection& fallback);

// What the loader makes of the bytes of "settings.json".
struct Repaired {
    Config config;
    bool changed = false;  // the bytes did not hold exactly these settings
};
Repaired repair(std::string_view bytes);

// Writes the bytes read from "settings.json" to "settings.before-<ms>.json"
// beside it, unless a backup with identical bytes is already there. An
// existing backup is never overwritten: when that name holds other bytes
// (two repairs within a millisecond, or a clock before the epoch that names
// every backup "settings.before-0.json"), the copy goes to the first free
// "settings.before-<ms>-<n>.json".
void backup(const std::filesystem::path& path, std::string_view bytes);
// The same with the stamp given: the milliseconds since the epoch, 0 before it.
void backup(const std::filesystem::path& path, std::string_view bytes, std::uint64_t stamp);

// The settings as a JSON value, keys in field order.
nlohmann::ordered_json to_json(const Config& config);
// The file form: two-space indent, no trailing newline.
std::string to_pretty(const Config& config);
// The command-result form: no whitespace at all.
std::string to_compact(const Config& config);

// JSON equality that tells integers from numbers written with a fraction or
// an exponent: 80 and 80.0 differ, object key order does not matter.
bool json_equal(const nlohmann::json& a, const nlohmann::json& b);

// Strict readers beside Config::from_command.
Result<KitchenPrinter> read_kitchen(const nlohmann::json& value);
Result<Kind> read_kind(const nlohmann::json& value);
std::string_view kind_text(Kind kind);  // "receipt", "kitchen"
std::string_view kind_name(Kind kind);  // "Receipt", "Kitchen" (log lines)

}  // namespace config
}  // namespace zavo
