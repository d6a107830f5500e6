// The queues of a real print service as the settings screen receives them:
// listing order, default flag, device URI and kind, and the mark on the
// queue of the last successful print.
#include <gtest/gtest.h>

#include "printing/system/commands.h"
#include "private_service.h"
#include "support/command_caller.h"

namespace zavo::printing {
namespace {

using nlohmann::json;

class GetPrinters : public ::testing::Test {
protected:
    ConfigState config_{{"/nonexistent/settings.json", Config{}, "system:XP-80C"}};
    testing::CommandCaller caller_{system_printer_commands(config_)};

    void set_last(const std::string& key) { *config_.last_printer.lock() = key; }
    Result<nlohmann::ordered_json> list() {
        return caller_.call("get_printers", json::object(), "settings", "zavo://localhost/index.html?view=settings");
    }
    std::vector<bool> marks() {
        auto listed = list();
        EXPECT_TRUE(listed.ok()) << listed.error();
        std::vector<bool> result;
        if (listed.ok())
            for (const auto& printer : *listed) result.push_back(printer["lastOk"].get<bool>());
        return result;
    }
};

TEST_F(GetPrinters, ListsTheQueuesInTheServicesOrder) {
    auto listed = list();
    ASSERT_TRUE(listed.ok()) << listed.error();
    // lpstat shows a file: device as its path alone.
    const std::string root = testing::service_root().string();
    EXPECT_EQ(listed->dump(),
              R"([{"name":"Office_Laser","isDefault":false,"driver":"","port":"capture:)" + root +
                  R"(/captured/office","class":"other","lastOk":false},)"
                  R"({"name":"Receipt_Printer","isDefault":false,"driver":"","port":"///dev/null","class":"virtual",)"
                  R"("lastOk":false},)"
                  R"({"name":"XP-80C","isDefault":true,"driver":"","port":"capture:)" +
                  root + R"(/captured/xp","class":"receipt","lastOk":true}])");
}

TEST_F(GetPrinters, MarksOnlyTheQueueWhoseKeyIsTheLastPrinter) {
    const std::pair<const char*, std::vector<bool>> cases[] = {
        {"system:Office_Laser", {true, false, false}},    {"system:XP-80C", {false, false, true}},
        {"system:xp-80c", {false, false, false}},         {"XP-80C", {false, false, false}},
        {"tcp:192.168.1.50:9100", {false, false, false}}, {"", {false, false, false}},
    };
    for (const auto& [key, expected] : cases) {
        set_last(key);
        EXPECT_EQ(marks(), expected) << key;
    }
}

TEST_F(GetPrinters, PoisonedLastPrinterMarksNothingAndIsNoError) {
    try {
        auto guard = config_.last_printer.lock();
        throw std::runtime_error("a failing holder");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
}

TEST_F(GetPrinters, AnEmptyListingIsAnEmptyArray) {
    // lpstat -e prints nothing and exits with 0 where no service answers.
    testing::ServerOverride absent((testing::service_root() / "absent.sock").string());
    auto listed = list();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed->dump(), "[]");
}

TEST_F(GetPrinters, AListingThatFailsIsTheCommandsError) {
    testing::ServerOverride wedged(testing::wedged_server());
    // lpstat waits on the silent service until it is ended by a signal.
    std::thread killer([] {
        for (int i = 0; i < 500; ++i) {
            if (testing::kill_child_tool("lpstat")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto listed = list();
    killer.join();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error(), "Unable to list system printers");
}

}  // namespace
}  // namespace zavo::printing
