#include "config/last_printer.h"

#include <algorithm>

#include "config/printer_key.h"
#include "core/log_target.h"
#include "platform/codec/utf8.h"
#include "platform/log.h"
#include "platform/os/atomic_file.h"

namespace zavo::config {
namespace {

constexpr std::size_t kLastPrinterChars = 300;
// The largest "last-printer" that is read; a printer key is at most a few
// hundred bytes.
constexpr std::size_t kMaxLastPrinterBytes = 64 << 10;

// UTF-8 aware: keeps whole characters.
std::string first_chars(const std::string& text, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t chars = 0; bytes < text.size() && chars < count; ++chars) {
        unsigned char lead = static_cast<unsigned char>(text[bytes]);
        bytes += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return text.substr(0, std::min(bytes, text.size()));
}

}  // namespace

std::string read_last_printer(const std::filesystem::path& path) {
    auto read = os::read_file(path, kMaxLastPrinterBytes);
    if (!read) return "";
    const std::string& text = read.value();
    // Not text: malformed UTF-8 or a NUL byte.
    if (!codec::utf8_valid(text) || text.find('\0') != std::string::npos) return "";
    return first_chars(std::string(codec::utf8_trim(text)), kLastPrinterChars);
}

void remember_printer(ConfigState& config, const Target& target) {
    const std::string key = printer_key(target);
    auto last = config.last_printer.lock();
    if (!last || *last == key) return;
    auto written = os::write_file(config.path.parent_path() / kLastPrinterFile, key);
    if (!written) log::warn(kAppLogTarget, "last printer not saved: {}", written.error());
    *last = key;
}

}  // namespace zavo::config
