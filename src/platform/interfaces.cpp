/*
 * Walks the list that getifaddrs returns, keeps each entry whose address family is AF_INET, copies
 * out its four address bytes, and then frees the list. When the list cannot be read, it returns
 * the system's error text instead.
 */
#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace zavo::platform {

Result<std::vector<std::array<std::uint8_t, 4>>> interface_ipv4_addresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return fail(os_error_text(errno));
    std::vector<std::array<std::uint8_t, 4>> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in ipv4{};
        // Copying into a local sockaddr_in reads the address fields without casting the generic
        // sockaddr pointer.
        std::memcpy(&ipv4, entry->ifa_addr, sizeof ipv4);
        std::array<std::uint8_t, 4> octets{};
        // s_addr is in network order: its bytes are the octets in text order.
        std::memcpy(octets.data(), &ipv4.sin_addr.s_addr, octets.size());
        addresses.push_back(octets);
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace zavo::platform
