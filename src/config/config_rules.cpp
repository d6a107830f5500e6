// Validation, saving and printer resolution of the settings.
#include "config/config.h"
#include "core/policy.h"
#include "platform/os/atomic_file.h"

namespace zavo {
namespace {

Result<void> check_section(const PrinterSection& s) {
    return config::check_printer(s.printerHost, s.printerPort, s.printerName, s.printerWidthMm, s.copies);
}

}  // namespace

namespace config {

Result<void> check_printer(std::string_view host, std::uint16_t port, std::string_view name, std::uint16_t width_mm,
                           std::uint8_t copies) {
    // Paper width, queue name length and copies.
    if ((width_mm != 58 && width_mm != 80) || name.size() > kMaxNameBytes || copies < 1 || copies > 3)
        return fail(std::string(kInvalidSettings));
    // No network printer: nothing more to check.
    if (host.empty()) return {};
    // The address rule; the host is not trimmed here.
    ZAVO_TRY(policy::printer_addr(host, port));
    // Network and system printer at once.
    if (!name.empty()) return fail(std::string(kOneMode));
    return {};
}

}  // namespace config

Result<void> Config::validate() const {
    if (!config::is_locale(locale)) return fail(std::string(config::kInvalidSettings));
    ZAVO_TRY(check_section(receipt));
    // The kitchen printer is checked whether it is enabled or not.
    return check_section(kitchen.printer);
}

Result<void> Config::save(const std::filesystem::path& path) const {
    // Only valid settings reach the disk.
    ZAVO_TRY(validate());
    // The directory of the file, created when missing.
    if (path.empty() || !path.has_filename() || path == path.root_path())
        return fail(std::string(config::kNoDirectory));
    ZAVO_TRY(os::create_parent(path));
    // Pretty form through "settings.tmp".
    return os::replace_file(path, config::to_pretty(*this));
}

std::optional<Target> Config::target(Kind kind) const {
    // A kitchen ticket uses the kitchen printer only while it is enabled.
    const PrinterSection& s = kind == Kind::Kitchen && kitchen.enabled ? kitchen.printer : receipt;
    // No printer set in that section; an enabled kitchen printer has no fallback.
    if (s.printerHost.empty() && s.printerName.empty()) return std::nullopt;
    // Raw mode only through a system queue.
    return Target{s.printerHost, s.printerName, s.printerPort, s.printerWidthMm, s.printerRaw && !s.printerName.empty(),
                  s.copies};
}

}  // namespace zavo
