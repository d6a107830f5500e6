// The device identifier kept in "device-id".
#include <fmt/format.h>

#include <algorithm>

#include "core/clock.h"
#include "journal/journal.h"
#include "journal/siphash.h"
#include "platform/codec/utf8.h"
#include "platform/os/atomic_file.h"
#include "platform/os/process.h"

namespace zavo::journal {
namespace {

constexpr std::size_t kIdDigits = 32;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 128 bits from the system's random source.
SipKey random_key() {
    std::uint64_t words[2] = {0, 0};
    os::random_bytes({reinterpret_cast<unsigned char*>(words), sizeof words});
    return {words[0], words[1]};
}

// Native little-endian bytes of an integer.
template <class Int>
void put(std::string& out, Int value) {
    for (std::size_t i = 0; i < sizeof(Int); ++i) out += static_cast<char>((std::uint64_t(value) >> (8 * i)) & 0xFF);
}

std::uint64_t half(std::uint64_t now, std::uint32_t pid, std::uint64_t number) {
    std::string message;
    put(message, now);
    put(message, pid);
    put(message, number);
    return siphash(random_key(), message, 1, 3);
}

}  // namespace

bool valid_device_id(std::string_view text) {
    return text.size() == kIdDigits && std::all_of(text.begin(), text.end(), is_hex);
}

std::string new_device_id() {
    const std::uint64_t now = clock::now_ms();
    const std::uint32_t pid = os::process_id();
    return fmt::format("{:016x}{:016x}", half(now, pid, 1), half(now, pid, 2));
}

std::string device_id(const std::filesystem::path& path) {
    // A stored identifier is kept as it is, in its case.
    if (auto bytes = os::read_file(path, kMaxDeviceIdBytes); bytes && codec::utf8_valid(bytes.value())) {
        const std::string_view trimmed = codec::utf8_trim(bytes.value());
        if (valid_device_id(trimmed)) return std::string(trimmed);
    }
    // A new one serves this run even when it cannot be stored.
    std::string id = new_device_id();
    (void)os::create_parent(path);
    (void)os::write_file(path, id);
    return id;
}

}  // namespace zavo::journal
