// The kernel's route and neighbour tables as text. The real tables are read
// in tests/net, inside a network namespace of the test's own.
#include "platform/net/interfaces.h"

#include <gtest/gtest.h>

namespace zavo::platform {
namespace {

// Header line put in front of every case as the first line of the route table.
constexpr const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(RouteTable, TheDefaultRouteIsTheUpOneWithTheLowestMetric) {
    struct Row {
        const char* name;
        std::string lines;
        std::optional<std::string> interface;
    };
    // Only rows flagged up that have a zero destination and a zero mask count; flags 0002 alone
    // are not up. The VPN's two rows carry a nonzero mask and are passed over for eth0. Among
    // candidates the lowest metric wins and a tie keeps the first row, so eth0 at 100 beats usb0
    // at 100 and wlan0 at 600. A zero gateway is allowed, as lo shows. A row with non-hex text or
    // too few fields yields nothing, as does an empty table.
    const Row rows[] = {
        {"one", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "eth0"},
        {"none, only networks",
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
         "tun0\t0000080A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
         std::nullopt},
        {"a VPN's halves of the address space are no default route",
         "tun0\t00000000\t0500080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
         "tun0\t00000080\t0500080A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"the lowest metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
         "usb0\t00000000\t0103A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"a route that is not up", "eth0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
        {"through a device alone", "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "lo"},
        {"a garbled line", "eth0\t0000000G\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", std::nullopt},
        {"a short line", "eth0\t00000000\t0101A8C0\t0003\n", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(net::default_route_interface_of(kRouteHeader + row.lines), row.interface) << row.name;
    EXPECT_EQ(net::default_route_interface_of(""), std::nullopt);
}

TEST(NeighbourTable, EntriesAreCompleteWhenTheirFlagsSaySo) {
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.1      0x1         0x2         02:00:00:00:00:01     *        eth0\n"
        "192.168.1.77     0x1         0x0         00:00:00:00:00:00     *        eth0\n"
        "10.0.0.5         0x1         0x6         02:42:ac:11:00:02     *        docker0\n"
        "192.168.1.9      0x1         0xc         00:00:00:00:00:00     *        eth0\n"
        "192.168.001.7    0x1         0x2         02:00:00:00:00:07     *        eth0\n"
        "192.168.1.8      0x1         two         02:00:00:00:00:08     *        eth0\n"
        "192.168.1.10\n"
        "172.16.5.4       0x1         0x2         02:00:00:00:00:04     *        eth1";
    // Kept rows are those that parse whole, including the last one with no trailing newline. The
    // row with a zero-padded address, the one with flags "two" and the bare address are dropped.
    // Flags 0x2 and 0x6 mark an entry complete, while 0x0 and 0xc do not.
    const std::vector<net::Neighbour> expected = {
        {{192, 168, 1, 1}, true},  {{192, 168, 1, 77}, false},  // being asked for, or never answered
        {{10, 0, 0, 5}, true},                                  // permanent
        {{192, 168, 1, 9}, false},                              // a proxy entry: this host answers for it
        {{172, 16, 5, 4}, true},
    };
    EXPECT_EQ(net::parse_neighbour_table(table), expected);
}

}  // namespace
}  // namespace zavo::platform
