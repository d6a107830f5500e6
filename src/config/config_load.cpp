// The lenient loader of "settings.json" and its backups.
#include <cerrno>
#include <limits>

#include "config/config.h"
#include "core/clock.h"
#include "core/json_read.h"
#include "core/policy.h"
#include "platform/codec/utf8.h"
#include "platform/log.h"
#include "platform/os/atomic_file.h"

namespace zavo::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kBackupPrefix = "settings.before-";
using json_read::member;

bool read_flag(const json& object, const char* key) { return json_read::bool_member(object, key).value_or(false); }

// A JSON integer within [low, high].
std::optional<std::uint64_t> read_integer(const json& object, const char* key, std::uint64_t low, std::uint64_t high) {
    auto number = json_read::integer_member<std::uint64_t>(object, key);
    if (!number || *number < low || *number > high) return std::nullopt;
    return number;
}

std::string read_locale(const json& object) {
    const std::string* value = json_read::string_member(object, "locale");
    return value && is_locale(*value) ? *value : "ru";
}

// "settings.before-<ms>.json", or with "-<n>" after the stamp when that is taken.
std::string backup_name(std::uint64_t stamp, int suffix) {
    std::string name = std::string(kBackupPrefix) + std::to_string(stamp);
    if (suffix > 0) name += "-" + std::to_string(suffix);
    return name + ".json";
}

// Creates the first free backup name; a name that already holds these very
// bytes ends the search, as it would when the directory can be listed.
Result<void> write_backup(const fs::path& directory, std::string_view bytes, std::uint64_t stamp) {
    for (int suffix = 0; suffix <= kMaxBackupSuffix; ++suffix) {
        const fs::path candidate = directory / backup_name(stamp, suffix);
        if (ZAVO_TRY(os::create_file(candidate, bytes))) return {};
        auto held = os::read_file(candidate, kMaxSettingsBytes);
        if (held && held.value() == bytes) return {};
    }
    return fail(os::os_error_text(EEXIST));
}

// True when a backup beside the file already holds exactly these bytes.
// Entries that cannot be read are skipped; an unlistable directory has none.
bool backup_exists(const fs::path& directory, std::string_view bytes) {
    std::error_code error;
    fs::directory_iterator entries(directory.empty() ? fs::path(".") : directory, error);
    if (error) return false;
    for (auto it = entries; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return false;
        const std::string name = it->path().filename().string();
        if (name.compare(0, kBackupPrefix.size(), kBackupPrefix) != 0) continue;
        auto content = os::read_file(it->path(), kMaxSettingsBytes);
        if (content && content.value() == bytes) return true;
    }
    return false;
}

}  // namespace

bool is_locale(std::string_view text) { return text == "ru" || text == "am" || text == "en"; }

PrinterSection read_printer(const json& section, const PrinterSection& fallback) {
    PrinterSection out = fallback;
    // Width, copies and port: integers in range, else the fallback.
    if (auto width = read_integer(section, "printerWidthMm", 58, 80); width && (*width == 58 || *width == 80))
        out.printerWidthMm = static_cast<std::uint16_t>(*width);
    if (auto copies = read_integer(section, "copies", 1, 3)) out.copies = static_cast<std::uint8_t>(*copies);
    if (auto port = read_integer(section, "printerPort", 1, 65535)) out.printerPort = static_cast<std::uint16_t>(*port);
    // Host trimmed, name as it stands.
    if (const json* host = member(section, "printerHost"); host && host->is_string())
        out.printerHost = std::string(codec::utf8_trim(host->get_ref<const std::string&>()));
    if (const json* name = member(section, "printerName"); name && name->is_string())
        out.printerName = name->get<std::string>();
    // An accepted network printer wins over a queue name; a refused host is dropped.
    if (!out.printerHost.empty()) {
        if (policy::printer_addr(out.printerHost, out.printerPort))
            out.printerName.clear();
        else
            out.printerHost.clear();
    }
    // Without a host, an over-long queue name cannot be kept.
    if (out.printerHost.empty() && out.printerName.size() > kMaxNameBytes) out.printerName.clear();
    // Raw mode.
    if (auto raw = json_read::bool_member(section, "printerRaw")) out.printerRaw = *raw;
    return out;
}

Repaired repair(std::string_view bytes) {
    auto document = json_read::parse_document(bytes);
    if (!document) return {Config{}, true};
    const json& root = *document;
    Config config;
    config.autoPrint = read_flag(root, "autoPrint");
    config.autoPrintReceipt = read_flag(root, "autoPrintReceipt");
    config.autostart = read_flag(root, "autostart");
    config.closeToTray = read_flag(root, "closeToTray");
    config.autoPrintSince =
        read_integer(root, "autoPrintSince", 0, std::numeric_limits<std::uint64_t>::max()).value_or(0);
    config.locale = read_locale(root);
    config.receipt = read_printer(root, PrinterSection{});
    if (const json* kitchen = member(root, "kitchen"); kitchen && kitchen->is_object()) {
        config.kitchen.enabled = read_flag(*kitchen, "enabled");
        config.kitchen.printer = read_printer(*kitchen, PrinterSection{});
    }
    return {config, !json_equal(json(to_json(config)), root)};
}

void backup(const fs::path& path, std::string_view bytes) { backup(path, bytes, clock::now_ms()); }

void backup(const fs::path& path, std::string_view bytes, std::uint64_t stamp) {
    const fs::path directory = path.parent_path();
    if (backup_exists(directory, bytes)) return;
    auto written = write_backup(directory, bytes, stamp);
    if (!written) log::warn(kTarget, "settings backup failed: {}", written.error());
}

bool json_equal(const json& a, const json& b) {
    // Integers compare by value whether stored signed or unsigned; a number
    // written with a fraction or exponent never equals an integer.
    if (a.is_number_integer() && b.is_number_integer()) {
        const bool a_negative = !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
        const bool b_negative = !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
        if (a_negative != b_negative) return false;
        return a_negative ? a.get<std::int64_t>() == b.get<std::int64_t>()
                          : a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !json_equal(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace zavo::config

namespace zavo {

Config Config::load(const std::filesystem::path& path) {
    // An unreadable file gives the defaults, without a backup.
    auto bytes = os::read_file(path, config::kMaxSettingsBytes);
    if (!bytes) return Config{};
    // Parse, read every field leniently, compare with what was read.
    config::Repaired repaired = config::repair(bytes.value());
    // Keep aside what the loader had to change.
    if (repaired.changed) config::backup(path, bytes.value());
    return repaired.config;
}

}  // namespace zavo
