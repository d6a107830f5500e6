// set_config and get_config: the stamp of auto-printing, what a refused or
// failed call leaves untouched, the language script in window `main`, launch
// at login, and the dispatcher's argument and gate steps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "config/config_commands.h"
#include "config/crm_locale_script.h"
#include "core/clock.h"
#include "deployment.h"
#include "journal/journal.h"
#include "support/command_caller.h"
#include "support/fake_window.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

using testing::FakeWindow;
using testing::read_bytes;
using testing::TempDir;

// Every method appends its name to calls, so a test can check which launch-at-login operations
// store_config tried and in what order. enabled, failure and query_fails set the answers in
// advance.
class FakeLogin final : public os::LaunchAtLogin {
public:
    bool enabled = false;
    std::optional<std::string> failure;  // enable and disable fail with this
    bool query_fails = false;
    std::vector<std::string> calls;

    Result<bool> is_enabled() override {
        calls.push_back("is_enabled");
        // A failing query leaves enabled unread; the LaunchAtLoginFollowsTheSetting rows expect an
        // enable call to follow it.
        if (query_fails) return fail("query failed");
        return enabled;
    }
    Result<void> enable() override { return change("enable", true); }
    Result<void> disable() override { return change("disable", false); }

private:
    // The call is recorded before failure is checked, so a failed enable or disable still appears
    // in calls and leaves enabled as it was.
    Result<void> change(const char* name, bool on) {
        calls.push_back(name);
        if (failure) return fail(*failure);
        enabled = on;
        return {};
    }
};

// start_with saves a Config to settings.json and builds a ConfigState from it. store passes
// store_config a window getter, memory() copies the Config under its lock, and file() reads the
// saved bytes.
class StoreConfig : public ::testing::Test {
protected:
    void start_with(Config current) {
        // An ASSERT in a void helper ends only start_with, not the calling test.
        ASSERT_TRUE(current.save(dir_ / "settings.json"));
        state_ = std::make_unique<ConfigState>(ConfigState::Init{dir_ / "settings.json", current, ""});
    }
    Result<Config> store(Config next) {
        return config::store_config(
            *state_, std::move(next), [this] { return main_; }, login_);
    }
    Config memory() { return *state_->config.lock(); }
    std::string file() const { return read_bytes(dir_ / "settings.json"); }

    TempDir dir_;
    std::unique_ptr<ConfigState> state_;
    std::shared_ptr<FakeWindow> main_ = std::make_shared<FakeWindow>("main");
    FakeLogin login_;
};

// Only the two auto-print switches and the stamp are set; every other field keeps its default.
Config switches(bool kitchen, bool receipt, std::uint64_t since) {
    Config c;
    c.autoPrint = kitchen;
    c.autoPrintReceipt = receipt;
    c.autoPrintSince = since;
    return c;
}

// A stamp from the clock is expected when both switches were off and either is now on. The old
// stamp is kept when a switch was on before and one is on after, so 111 and 222 survive and the
// page's 999 and 1 are ignored. The stamp becomes 0 when both end off, whatever the page sent.
TEST_F(StoreConfig, TheDeviceStampsWhenAutoPrintingWasSwitchedOn) {
    // Rows with this value are checked against the clock readings around the call instead of for
    // equality.
    constexpr std::uint64_t kNow = UINT64_MAX;  // stands for "the time of the call"
    struct Row {
        const char* name;
        Config before, next;
        std::uint64_t expected;
    };
    const Row rows[] = {
        {"first switched on", switches(false, false, 0), switches(true, false, 0), kNow},
        {"receipts added while kitchen was on", switches(true, false, 111), switches(true, true, 999), 111},
        {"both off, whatever the page sent", switches(true, true, 111), switches(false, false, 555), 0},
        {"on again later stamps anew", switches(false, false, 0), switches(false, true, 777), kNow},
        {"page's own value while on before and after", switches(false, true, 222), switches(true, false, 1), 222},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_with(row.before);
        // t0 and t1 bracket the call, so a stamp taken during it must lie between them; for
        // example, the first row's stamp must satisfy t0 <= stamp <= t1.
        const std::uint64_t t0 = clock::now_ms();
        auto stored = store(row.next);
        const std::uint64_t t1 = clock::now_ms();
        ASSERT_TRUE(stored) << stored.error();
        if (row.expected == kNow) {
            EXPECT_GE(stored->autoPrintSince, t0);
            EXPECT_LE(stored->autoPrintSince, t1);
        } else {
            EXPECT_EQ(stored->autoPrintSince, row.expected);
        }
        // After success, memory and the file's pretty form both equal the Config that store_config
        // returned.
        EXPECT_EQ(memory(), stored.value());
        EXPECT_EQ(file(), config::to_pretty(stored.value()));
    }
}

// Each row starts from locale "en" and autostart true, so had any row been stored it would have
// touched launch at login and the main window. Each is refused with its message: too many copies,
// both a host and a name, a public host, a host name instead of an IPv4 address, and an unknown
// locale. File, memory, login calls and scripts all stay untouched, which shows validation runs
// before any effect.
TEST_F(StoreConfig, RefusedSettingsLeaveFileMemoryAndLaunchAtLoginAlone) {
    Config current;
    current.receipt.printerName = "Bar";
    start_with(current);
    const std::string before = file();
    auto next = [](auto change) {
        Config c;
        c.locale = "en";
        c.autostart = true;
        change(c);
        return c;
    };
    const std::pair<Config, std::string> rows[] = {
        {next([](Config& c) { c.receipt.copies = 4; }), "Invalid settings"},
        {next([](Config& c) { c.receipt.printerHost = "192.168.1.5", c.receipt.printerName = "Bar"; }),
         "Choose one printer mode"},
        {next([](Config& c) { c.receipt.printerHost = "8.8.8.8"; }), "Only a private network printer is allowed"},
        {next([](Config& c) { c.kitchen.printer.printerHost = "printer.local"; }),
         "Use the printer's local IPv4 address"},
        {next([](Config& c) { c.locale = "de"; }), "Invalid settings"},
    };
    for (const auto& [config, error] : rows) {
        auto stored = store(config);
        EXPECT_EQ(stored ? std::string("stored") : stored.error(), error);
    }
    EXPECT_EQ(file(), before);
    EXPECT_EQ(memory(), current);
    EXPECT_TRUE(login_.calls.empty());
    EXPECT_TRUE(main_->scripts.empty());
}

TEST_F(StoreConfig, FailedSaveOrPoisonedLockChangesNothing) {
    start_with(Config{});
    const std::string before = file();
    Config next;
    next.locale = "en";
    next.autostart = true;

    // A directory named settings.tmp makes the save fail with the OS's error text. Memory must
    // still hold the old Config, since it is swapped only after the file is written.
    std::filesystem::create_directory(dir_ / "settings.tmp");
    auto failed = store(next);
    EXPECT_EQ(failed ? std::string("stored") : failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(memory(), Config{}) << "memory changes only after the file did";
    std::filesystem::remove(dir_ / "settings.tmp");

    // Throwing while a guard from config.lock() is alive poisons the lock, and store_config then
    // answers "Settings unavailable" without writing anything.
    try {
        auto guard = state_->config.lock();
        throw std::runtime_error("a failing holder");
    } catch (const std::runtime_error&) {
    }
    auto poisoned = store(next);
    EXPECT_EQ(poisoned ? std::string("stored") : poisoned.error(), "Settings unavailable");

    EXPECT_EQ(file(), before);
    EXPECT_TRUE(login_.calls.empty());
    EXPECT_TRUE(main_->scripts.empty());
}

// The new locale's script runs once in main. Storing the same locale again runs nothing, so the
// size stays 1. A failing evaluation, or no main window at all, still lets the store succeed, and
// the locale is saved.
TEST_F(StoreConfig, ANewLanguageReachesWindowMain) {
    start_with(Config{});
    Config english;
    english.locale = "en";
    ASSERT_TRUE(store(english));
    EXPECT_EQ(main_->scripts, std::vector<std::string>{crm_locale_script("en")});

    ASSERT_TRUE(store(english)) << "unchanged language";
    EXPECT_EQ(main_->scripts.size(), 1u);

    main_->eval_fails = true;
    Config armenian = english;
    armenian.locale = "am";
    EXPECT_TRUE(store(armenian)) << "a script that cannot run only logs";

    main_ = nullptr;
    EXPECT_TRUE(store(english)) << "no window main";
    EXPECT_EQ(memory().locale, "en");
}

// When autostart stays off, nothing is called. When it stays on, is_enabled is asked, and enable
// follows only if the item is missing or the query failed. A switch calls enable or disable
// directly. If that fails, the answer is an error starting with `saved`, yet memory, the file and
// the script have already been applied.
TEST_F(StoreConfig, LaunchAtLoginFollowsTheSetting) {
    struct Row {
        const char* name;
        bool before, after;
        bool enabled;  // state of the login item at the call
        bool query_fails;
        std::optional<std::string> failure;
        std::vector<std::string> calls;
        std::string error;  // empty: success
    };
    const std::string saved = "Printer settings are saved. Autostart could not be changed: ";
    const Row rows[] = {
        {"off, off", false, false, false, false, {}, {}, ""},
        {"on, on, present", true, true, true, false, {}, {"is_enabled"}, ""},
        {"on, on, deleted by the user", true, true, false, false, {}, {"is_enabled", "enable"}, ""},
        {"on, on, query fails", true, true, true, true, {}, {"is_enabled", "enable"}, ""},
        {"switched on", false, true, false, false, {}, {"enable"}, ""},
        {"switched off", true, false, true, false, {}, {"disable"}, ""},
        {"enable fails", false, true, false, false, "disk full", {"enable"}, saved + "disk full"},
        {"disable fails", true, false, true, false, "busy", {"disable"}, saved + "busy"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Config before;
        before.autostart = row.before;
        start_with(before);
        // Resetting the fake keeps calls and failure from an earlier row out of this one.
        login_ = FakeLogin{};
        login_.enabled = row.enabled;
        login_.query_fails = row.query_fails;
        login_.failure = row.failure;
        main_->scripts.clear();
        Config next;
        next.autostart = row.after;
        // The default Config's locale is not "am", so every row also runs the language script
        // once, which the size check below relies on.
        next.locale = "am";

        auto stored = store(next);

        EXPECT_EQ(stored ? std::string() : stored.error(), row.error);
        EXPECT_EQ(login_.calls, row.calls);
        // Saved, swapped and the language script run before launch at login.
        EXPECT_EQ(memory(), next);
        EXPECT_EQ(file(), config::to_pretty(next));
        EXPECT_EQ(main_->scripts.size(), 1u);
    }
}

// Writers that change only the language under the lock, as open_settings
// does, never leave the file and the memory disagreeing with set_config.
TEST_F(StoreConfig, ConcurrentLanguageWriterNeverInterleaves) {
    // The other thread changes only the locale under the lock and saves, while this thread stores
    // 300 configs with varying copies and locale. The count stays 0 only if store_config writes
    // the file and swaps memory within one hold of the lock.
    start_with(Config{});
    std::atomic<bool> stop{false};
    std::thread language_writer([&] {
        const char* locales[] = {"ru", "am", "en"};
        for (int i = 0; !stop; ++i) {
            {
                auto config = state_->config.lock();
                config->locale = locales[i % 3];
                ASSERT_TRUE(config->save(state_->path));
            }
            // The lock is not fair: without a pause this thread takes it
            // back at once and the other writer may wait for minutes.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int disagreements = 0;
    for (int i = 0; i < 300; ++i) {
        Config next;
        next.receipt.copies = static_cast<std::uint8_t>(1 + i % 3);
        next.locale = i % 2 ? "en" : "ru";
        ASSERT_TRUE(store(next));
        // Between writers, under the lock, the file is what memory holds.
        auto current = state_->config.lock();
        // Comparing while current is held means neither writer can be halfway through a save.
        disagreements += file() != config::to_pretty(*current);
    }
    stop = true;
    language_writer.join();
    EXPECT_EQ(disagreements, 0);
    // No settings.tmp may remain after all the saves.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.tmp"));
}

// Matching is exact: upper-case "EN" and the empty string fall back to the "ru" script. The "en"
// script contains the CRM origin.
TEST(CrmLocaleScript, UnknownLocalesGiveTheRussianScript) {
    EXPECT_EQ(crm_locale_script("EN"), crm_locale_script("ru"));
    EXPECT_EQ(crm_locale_script(""), crm_locale_script("ru"));
    EXPECT_NE(crm_locale_script("en"), crm_locale_script("ru"));
    EXPECT_NE(crm_locale_script("am"), crm_locale_script("en"));
    EXPECT_NE(crm_locale_script("en").find(std::string(deployment::kCrmOrigin)), std::string::npos);
}

// Through the dispatcher: arguments first, then the gate, then the body.
class SettingsDispatch : public ::testing::Test {
protected:
    // Every call appears to come from window "main" at the given page url, and the gate decides by
    // that url.
    Result<nlohmann::ordered_json> call(const std::string& command, nlohmann::json args, const std::string& url) {
        return caller_.call(command, std::move(args), "main", url);
    }

    TempDir dir_;
    // No file is written here, so settings.json exists only after a successful set_config;
    // ArgumentsAreReadBeforeTheGate relies on that.
    ConfigState state_{{dir_ / "settings.json", Config{}, ""}};
    FakeLogin login_;
    // The window getter always returns an empty WindowPtr, so these commands run with no main
    // window.
    testing::CommandCaller caller_{config::commands(
        state_, [] { return platform::WindowPtr(); }, login_)};
    // local_ is the app's own settings page and passes the gate; crm_ is refused with "Forbidden".
    const std::string local_ = "zavo://localhost/index.html?view=settings";
    const std::string crm_ = std::string(deployment::kCrmRoot);
};

// The first row comes from crm_ yet gets the argument error, so arguments are parsed before the
// gate. Only well-formed arguments from crm_ reach the gate and get "Forbidden". No row writes
// settings.json, and get_config from crm_ is refused as well.
TEST_F(SettingsDispatch, ArgumentsAreReadBeforeTheGate) {
    const std::string prefix = "invalid args `config` for command `set_config`: ";
    struct Row {
        nlohmann::json args;
        std::string url;
        std::string error;
    };
    const Row rows[] = {
        {{{"config", {{"bogus", 1}}}},
         crm_,
         prefix + "unknown field `bogus`, expected one of `printerHost`, "
                  "`printerPort`, `printerWidthMm`, `printerName`, `printerRaw`, "
                  "`copies`, `kitchen`, `autoPrint`, `autoPrintReceipt`, "
                  "`autoPrintSince`, `locale`, `autostart`, `closeToTray`"},
        {nlohmann::json::object(), local_, prefix + "command set_config missing required key config"},
        {{{"config", nullptr}}, local_, prefix + "invalid type: null, expected struct Config"},
        {{{"config", nlohmann::json::object()}}, crm_, "Forbidden"},
    };
    for (const Row& row : rows) {
        auto answer = call("set_config", row.args, row.url);
        EXPECT_EQ(answer ? std::string("answered") : answer.error(), row.error);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "settings.json"));
    auto refused = call("get_config", nlohmann::json::object(), crm_);
    EXPECT_EQ(refused ? std::string("answered") : refused.error(), "Forbidden");
}

// Switching autoPrintReceipt on from the default both-off state makes the device stamp the time,
// so the stored autoPrintSince differs from the 5 sent. get_config then returns exactly what
// set_config answered, and the file holds its pretty form.
TEST_F(SettingsDispatch, GetConfigReturnsWhatSetConfigStored) {
    auto defaults = call("get_config", nlohmann::json::object(), local_);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults.value().dump(), config::to_compact(Config{}));

    nlohmann::json next = {{"printerName", "Bar"}, {"autoPrintReceipt", true}, {"autoPrintSince", 5}};
    auto stored = call("set_config", {{"config", next}}, local_);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored.value()["printerName"], "Bar");
    EXPECT_NE(stored.value()["autoPrintSince"], 5);
    auto read = call("get_config", nlohmann::json::object(), local_);
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), stored.value());
    EXPECT_EQ(read_bytes(dir_ / "settings.json"), config::to_pretty(Config::from_command(stored.value()).value()));
}

}  // namespace
}  // namespace zavo
