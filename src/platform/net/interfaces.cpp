#include "platform/net/interfaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/os/os_error.h"

namespace zavo::net {
namespace {

// The kernel writes these tables in whole lines; a machine with a very
// large one (a router's full table) gets its first complete lines only.
constexpr std::size_t kTableBytes = std::size_t{4} << 20;
constexpr unsigned kRouteUp = 0x1;      // RTF_UP
constexpr unsigned kArpComplete = 0x2;  // ATF_COM

// At most `max_bytes` of a kernel table, cut after its last whole line.
Result<std::string> read_table(const char* path, std::size_t max_bytes) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os::os_error_text(errno));
    std::string text;
    char buffer[65536];
    bool cut = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return fail(os::os_error_text(error));
        }
        if (got == 0) break;
        const std::size_t room = max_bytes - text.size();
        text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        if (static_cast<std::size_t>(got) >= room) {
            cut = true;
            break;
        }
    }
    ::close(fd);
    if (cut) text.resize(text.rfind('\n') + 1);  // npos + 1 == 0: no whole line
    return text;
}

// The white-space separated fields of one table line.
std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t\r", start), line.size());
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    return fields;
}

template <class F>
void for_each_line(std::string_view text, F&& each) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

// A whole field in the given base, nothing else in it.
std::optional<unsigned long> number(std::string_view field, int base) {
    if (base == 16 && (field.starts_with("0x") || field.starts_with("0X"))) field.remove_prefix(2);
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<std::vector<InterfaceAddress>> interface_ipv4_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(os::os_error_text(errno));
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, entry->ifa_addr, sizeof ipv4);
        InterfaceAddress found;
        found.interface = entry->ifa_name != nullptr ? entry->ifa_name : "";
        // An address with a label ("eth0:1") belongs to the device before
        // the colon, which no device name contains.
        found.interface.resize(std::min(found.interface.find(':'), found.interface.size()));
        // s_addr is in network order: its bytes are the octets in text order.
        std::memcpy(found.address.octets.data(), &ipv4.sin_addr.s_addr, found.address.octets.size());
        found.running = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        addresses.push_back(std::move(found));
    }
    ::freeifaddrs(list);
    return addresses;
}

std::optional<std::string> default_route_interface_of(std::string_view route_table) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...; the
    // addresses in hexadecimal, the header line has none.
    std::optional<std::string> chosen;
    unsigned long lowest = 0;
    for_each_line(route_table, [&](std::string_view line) {
        const auto fields = fields_of(line);
        if (fields.size() < 8) return;
        const auto destination = number(fields[1], 16), flags = number(fields[3], 16), metric = number(fields[6], 10),
                   mask = number(fields[7], 16);
        if (!destination || !flags || !metric || !mask) return;
        if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) return;
        // The first of equal metrics is the one the kernel uses.
        if (!chosen || *metric < lowest) {
            chosen = std::string(fields[0]);
            lowest = *metric;
        }
    });
    return chosen;
}

std::optional<std::string> default_route_interface() {
    auto table = read_table("/proc/net/route", kTableBytes);
    if (!table) return std::nullopt;
    return default_route_interface_of(*table);
}

std::vector<Neighbour> parse_neighbour_table(std::string_view table) {
    // IP address, HW type, Flags, HW address, Mask, Device.
    std::vector<Neighbour> neighbours;
    for_each_line(table, [&](std::string_view line) {
        const auto fields = fields_of(line);
        if (fields.size() < 3 || fields[0].size() > 15) return;
        const std::string address(fields[0]);
        in_addr parsed{};
        const auto flags = number(fields[2], 16);
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || !flags) return;
        Neighbour neighbour;
        std::memcpy(neighbour.address.octets.data(), &parsed.s_addr, neighbour.address.octets.size());
        neighbour.complete = (*flags & kArpComplete) != 0;
        neighbours.push_back(neighbour);
    });
    return neighbours;
}

Result<std::vector<Neighbour>> ipv4_neighbours() {
    auto table = ZAVO_TRY(read_table("/proc/net/arp", kTableBytes));
    return parse_neighbour_table(table);
}

}  // namespace zavo::net
