#include "platform/bridge/one_use_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace zavo::platform {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const bridge::OneUseStore::Clock::time_point kStart{};

TEST(OneUseStore, BytesServeOnlyTheirOwnerOnceWithinTheirLifetime) {
    struct Case {
        const char* what;
        std::string owner;
        bool same_id;
        std::chrono::seconds later;
        bool served;
    };
    const Case cases[] = {
        {"owner, in time", "receipt-1\na", true, 29s, true},
        {"another document of the window", "receipt-1\nb", true, 1s, false},
        {"another window", "receipt-2\na", true, 1s, false},
        {"a forged id", "receipt-1\na", false, 1s, false},
        {"expired", "receipt-1\na", true, 30s, false},
    };
    for (const auto& c : cases) {
        bridge::OneUseStore store(30s, 4);
        const std::string id = store.put("receipt-1\na", Bytes{0, 7, 255}, kStart);
        const std::string asked = c.same_id ? id : std::string(id).replace(0, 1, id[0] == '0' ? "1" : "0");
        auto bytes = store.take(c.owner, asked, kStart + c.later);
        EXPECT_EQ(bytes.has_value(), c.served) << c.what;
        if (bytes) {
            EXPECT_EQ(*bytes, (Bytes{0, 7, 255})) << c.what;
        }
    }
}

TEST(OneUseStore, AnIdServesOnceAndOtherOwnersLeaveItAlone) {
    bridge::OneUseStore store(30s, 4);
    const std::string id = store.put("w\n1", Bytes{1}, kStart);
    EXPECT_FALSE(store.take("w\n2", id, kStart));
    EXPECT_EQ(store.take("w\n1", id, kStart), Bytes{1});
    EXPECT_FALSE(store.take("w\n1", id, kStart));
}

TEST(OneUseStore, EachOwnerKeepsOneEntryAndTheStoreStaysBounded) {
    bridge::OneUseStore store(30s, 2);
    const std::string first = store.put("w\n1", Bytes{1}, kStart);
    const std::string second = store.put("w\n1", Bytes{2}, kStart + 1s);
    EXPECT_EQ(store.size(), 1U);
    EXPECT_FALSE(store.take("w\n1", first, kStart + 1s));
    store.put("x\n1", Bytes{3}, kStart + 2s);
    store.put("y\n1", Bytes{4}, kStart + 3s);  // full: the oldest goes
    EXPECT_EQ(store.size(), 2U);
    EXPECT_FALSE(store.take("w\n1", second, kStart + 3s));
    store.drop("x\n1");
    EXPECT_EQ(store.size(), 1U);
}

TEST(OneUseStore, IdsAre128RandomBitsInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string token = bridge::random_token();
        EXPECT_EQ(token.size(), 32U);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 64U);
}

}  // namespace
}  // namespace zavo::platform
