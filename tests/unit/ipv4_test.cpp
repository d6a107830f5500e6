// IPv4 addresses: what is read strictly from text, and what is written back.
#include "platform/net/ipv4.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zavo::net {
namespace {

TEST(Ipv4Address, ReadsOnlyCanonicalDottedDecimal) {
    struct Row {
        std::string text;
        std::optional<std::array<std::uint8_t, 4>> octets;
    };
    const Row rows[] = {
        {"192.168.1.50", std::array<std::uint8_t, 4>{192, 168, 1, 50}},
        {"0.0.0.0", std::array<std::uint8_t, 4>{0, 0, 0, 0}},
        {"255.255.255.255", std::array<std::uint8_t, 4>{255, 255, 255, 255}},
        {"10.0.0.010", std::nullopt},     // a leading zero is not read as octal or dropped
        {"192.168.1.256", std::nullopt},  // above 255
        {"192.168.1", std::nullopt},      // three parts
        {"192.168.1.5.6", std::nullopt},  // five parts
        {"192.168.1.", std::nullopt},     // an empty last part
        {".192.168.1", std::nullopt},     // an empty first part
        {"192.168..1", std::nullopt},     // an empty middle part
        {" 192.168.1.5", std::nullopt},   // surrounding space
        {"192.168.1.5\n", std::nullopt},  //
        {"+1.2.3.4", std::nullopt},       // a sign
        {"1.2.3.4a", std::nullopt},       // a trailing letter
        {"0x7f.0.0.1", std::nullopt},     // hexadecimal
        {"1111.2.3.4", std::nullopt},     // four digits
        {"\uff11.2.3.4", std::nullopt},   // a full-width digit
        {"", std::nullopt},               //
        {std::string(1000, '1'), std::nullopt},
    };
    for (const Row& row : rows) {
        const auto parsed = Ipv4Address::parse(row.text);
        ASSERT_EQ(parsed.has_value(), row.octets.has_value()) << row.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->octets, *row.octets) << row.text;
        EXPECT_EQ(parsed->text(), row.text);
    }
}

TEST(Ipv4Address, WritesItsNetworkAndSortsNumerically) {
    const Ipv4Address address{{172, 16, 5, 4}};
    EXPECT_EQ(address.prefix24(), "172.16.5");
    // Numeric order, not the order of the texts ("10.0.0.9" < "10.0.0.10").
    std::vector<Ipv4Address> addresses = {{{10, 0, 0, 10}}, {{10, 0, 0, 9}}, {{9, 255, 255, 255}}};
    std::sort(addresses.begin(), addresses.end());
    std::vector<std::string> texts;
    for (const Ipv4Address& sorted : addresses) texts.push_back(sorted.text());
    EXPECT_EQ(texts, (std::vector<std::string>{"9.255.255.255", "10.0.0.9", "10.0.0.10"}));
}

}  // namespace
}  // namespace zavo::net
