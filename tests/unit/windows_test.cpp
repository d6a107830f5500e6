// The windows of the application driven through a fake shell: the size of a
// new settings window, the menu's and tray's actions, the window commands,
// and the window state kept across runs.
#include "lib/windows.h"

#include <gtest/gtest.h>

#include <fstream>

#include "deployment.h"
#include "lib/app_commands.h"
#include "lib/menu.h"
#include "lib/window_state_service.h"
#include "support/command_caller.h"
#include "support/fake_shell.h"
#include "support/temp_dir.h"

namespace zavo {
namespace {

// The rows cover the upper limits (full HD and the retina screen both stay at width 760), the
// lower limits (the tiny screen still gets 420 by 400, more than its own area), the defaults with
// no monitor, and a scale of 1.5 that gives a width that is not whole, which EXPECT_DOUBLE_EQ
// compares within rounding.
TEST(SettingsWindowSize, FollowsTheWorkAreaWithinItsLimits) {
    struct Row {
        const char* name;
        std::optional<platform::Monitor> monitor;
        double width, height;
    };
    const Row rows[] = {
        {"large retina screen", platform::Monitor{2880, 1750, 2}, 760, 851},
        {"tiny screen", platform::Monitor{400, 300, 1}, 420, 400},
        {"no monitor", std::nullopt, 760, 880},
        {"full HD", platform::Monitor{1920, 1040, 1}, 760, 880},
        {"fractional result", platform::Monitor{1000, 801, 1.5}, 642.6666666666666, 510},
    };
    for (const Row& row : rows) {
        platform::Size size = settings_window_size(row.monitor);
        EXPECT_DOUBLE_EQ(size.width, row.width) << row.name;
        EXPECT_DOUBLE_EQ(size.height, row.height) << row.name;
    }
}

using testing::FakeShell;
using Requests = std::vector<std::string>;

// The deployment constants are copied to std::string once so they compare directly with the URLs
// the fake shell records.
const std::string kStart(deployment::kStartPage);
const std::string kSettingsPage(deployment::kSettingsPage);

TEST(MenuActions, DriveWindowMainTheSettingsWindowAndQuit) {
    FakeShell shell;
    auto main = shell.add_window("main", std::string(deployment::kCrmRoot));
    ASSERT_TRUE(install_menu_and_tray(shell, "en"));
    ASSERT_TRUE(shell.on_menu_item);

    // Show must bring main forward in this exact order: show, then unminimize, then focus.
    shell.on_menu_item("show");
    EXPECT_EQ(main->requests, (Requests{"show", "unminimize", "focus"}));

    // Clearing first ensures only the navigation caused by reload is checked, and it must go to
    // the CRM root that main was added with.
    main->navigations.clear();
    shell.on_menu_item("reload");
    EXPECT_EQ(main->navigations, std::vector<std::string>{std::string(deployment::kCrmRoot)});

    // The settings window is made later on the main loop, once.
    shell.on_menu_item("settings");
    // Creating the settings window is only posted, so nothing exists until run_posted runs the
    // queued work.
    EXPECT_TRUE(shell.created.empty());
    shell.run_posted();
    ASSERT_EQ(shell.created.size(), 1u);
    EXPECT_EQ(shell.created[0].label, "settings");
    EXPECT_EQ(shell.created[0].url, kSettingsPage);
    // A second request finds the existing settings window, creates none, and only shows and
    // focuses it.
    shell.on_menu_item("settings");
    shell.run_posted();
    EXPECT_EQ(shell.created.size(), 1u);
    EXPECT_EQ(shell.fake("settings")->requests, (Requests{"show", "focus"}));

    // Cleared so that only the requests made by the full-screen toggle are compared.
    main->requests.clear();
    shell.on_menu_item("fullscreen");
    EXPECT_TRUE(main->fullscreen);
    EXPECT_EQ(main->requests, (Requests{"show", "unminimize", "focus"}));
    shell.on_menu_item("fullscreen");
    EXPECT_FALSE(main->fullscreen);
    // Entering full screen from the menu also brings main forward, and leaving it ends with a
    // maximize request.
    EXPECT_EQ(main->requests.back(), "maximize") << "leaving full screen maximizes again";

    // An unknown item id is ignored and must not end the run loop; quit then sets exit status 0.
    shell.on_menu_item("no-such-item");
    EXPECT_FALSE(shell.exit_status.has_value());
    shell.on_menu_item("quit");
    EXPECT_EQ(shell.exit_status, 0);
}

TEST(MenuActions, WithoutWindowMainDoNothing) {
    FakeShell shell;
    // Without a main window the window actions are no-ops: nothing is created and no exit is
    // requested.
    ASSERT_TRUE(install_menu_and_tray(shell, "ru"));
    for (const char* id : {"show", "reload", "fullscreen"}) shell.on_menu_item(id);
    EXPECT_TRUE(shell.created.empty());
    EXPECT_FALSE(shell.exit_status.has_value());
}

// Commands are called as if they came from the settings window on the settings page. The caller is
// given run_posted so that work posted to the main loop runs before results are checked.
class WindowCommands : public ::testing::Test {
protected:
    Result<nlohmann::ordered_json> call(const std::string& command, nlohmann::json args = nlohmann::json::object()) {
        return caller_.call(command, std::move(args), "settings", kSettingsPage);
    }

    testing::TempDir dir_;
    FakeShell shell_;
    asio::io_context io_;
    // Members initialise in declaration order, so dir_, shell_ and io_ exist before config_ and
    // caller_ use them; reordering them would pass members that are not yet built.
    ConfigState config_{{dir_ / "settings.json", Config{}, ""}};
    testing::CommandCaller caller_{app_commands(CommandContext{shell_, io_.get_executor()}, config_),
                                   [this] { return shell_.run_posted(); }};
};

TEST_F(WindowCommands, FullScreenTogglesWindowMainAndReportsIt) {
    auto main = shell_.add_window("main", kStart);
    EXPECT_EQ(call("is_fullscreen").value(), false);
    // Through the command the toggle returns the new state, and is_fullscreen then reports the
    // same value.
    EXPECT_EQ(call("toggle_fullscreen").value(), true);
    EXPECT_TRUE(main->fullscreen);
    EXPECT_EQ(call("is_fullscreen").value(), true);
    EXPECT_EQ(call("toggle_fullscreen").value(), false);
    // Unlike the menu action, the command sends no show, unminimize or focus requests; only
    // leaving full screen asks for maximize.
    EXPECT_EQ(main->requests, Requests{"maximize"});
}

TEST_F(WindowCommands, WithoutWindowMainFullScreenFails) {
    // Both commands fail with this exact message when no window has the label main.
    EXPECT_EQ(call("is_fullscreen").error(), "No main window");
    EXPECT_EQ(call("toggle_fullscreen").error(), "No main window");
}

TEST_F(WindowCommands, OpenSettingsStoresAKnownLanguageAndOpensOneWindow) {
    shell_.monitor = platform::Monitor{1920, 1040, 1};
    ASSERT_TRUE(call("open_settings", {{"locale", "en"}}));
    // A known locale is stored both in memory and in settings.json on disk.
    EXPECT_EQ(config_value(config_)->locale, "en");
    EXPECT_EQ(Config::load(dir_ / "settings.json").locale, "en");
    ASSERT_EQ(shell_.created.size(), 1u);
    // With a 1920 by 1040 work area the new window's width is 760, matching the full HD row of the
    // size table.
    EXPECT_EQ(shell_.created[0].inner_size->width, 760);

    // An unknown language is not stored; the window is only brought forward.
    ASSERT_TRUE(call("open_settings", {{"locale", "de"}}));
    // The locale stays en after the unknown de, and the existing window only receives show and
    // focus.
    EXPECT_EQ(config_value(config_)->locale, "en");
    EXPECT_EQ(shell_.created.size(), 1u);
    EXPECT_EQ(shell_.fake("settings")->requests, (Requests{"show", "focus"}));
}

TEST_F(WindowCommands, QuitAppEndsTheRunLoop) {
    ASSERT_TRUE(call("quit_app"));
    EXPECT_EQ(shell_.exit_status, 0);
}

// The service reads and writes .window-state.json in dir_. The two monitors lie side by side: 1920
// by 1080 at the origin, and 1280 by 1024 starting at x 1920.
class WindowState : public ::testing::Test {
protected:
    void save(const std::string& json) { std::ofstream(dir_ / ".window-state.json") << json; }
    std::shared_ptr<testing::FakeWindow> window(const std::string& label, double scale = 1) {
        auto w = std::make_shared<testing::FakeWindow>(label, kStart);
        w->geometry_now = platform::WindowGeometry{0, 0, 1280, 850, scale, false, false, true, true};
        return w;
    }
    static platform::WindowOptions main_options() {
        platform::WindowOptions options;
        options.label = "main";
        options.inner_size = platform::Size{1280, 850};
        return options;
    }
    // Builds a state file with one main entry; prev_x and prev_y are zero, visible and decorated
    // are true and fullscreen is false.
    static std::string state(int x, int y, int width, int height, bool maximized = false) {
        return "{\"main\":{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
               ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
               ",\"prev_x\":0,\"prev_y\":0,\"maximized\":" + (maximized ? "true" : "false") +
               ",\"visible\":true,\"decorated\":true,\"fullscreen\":false}}";
    }

    testing::TempDir dir_;
    WindowStateService service_;
    const std::vector<platform::Rect> monitors_ = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
};

TEST_F(WindowState, SavedSizeAndPositionGoIntoTheOptionsOfWindowMain) {
    struct Row {
        const char* name;
        std::string saved;
        double scale;
        platform::Size size;
        std::optional<platform::Point> position;
    };
    // At scale 2 a saved 2000 by 1400 becomes 1000 by 700 while the position 100,50 stays
    // unscaled. Positions off every monitor or negative keep the size but set no position; 2000,10
    // falls inside the second monitor, which spans x from 1920 to 3200.
    const Row rows[] = {
        {"on the first monitor", state(100, 50, 1000, 700), 1, {1000, 700}, platform::Point{100, 50}},
        {"on the second monitor", state(2000, 10, 1000, 700), 1, {1000, 700}, platform::Point{2000, 10}},
        {"physical pixels at scale 2", state(100, 50, 2000, 1400), 2, {1000, 700}, platform::Point{100, 50}},
        {"off every monitor: size only", state(5000, 5000, 1000, 700), 1, {1000, 700}, std::nullopt},
        {"negative position: size only", state(-200, -100, 1000, 700), 1, {1000, 700}, std::nullopt},
    };
    for (const Row& row : rows) {
        save(row.saved);
        // Set again after each save so that the row's own file is used.
        service_.set_directory(dir_.path());
        auto options = main_options();
        service_.apply(options, monitors_, row.scale);
        ASSERT_TRUE(options.inner_size) << row.name;
        EXPECT_EQ((std::array{options.inner_size->width, options.inner_size->height}),
                  (std::array{row.size.width, row.size.height}))
            << row.name;
        EXPECT_EQ(options.position.has_value(), row.position.has_value()) << row.name;
        if (options.position && row.position) {
            EXPECT_EQ((std::array{options.position->x, options.position->y}),
                      (std::array{row.position->x, row.position->y}))
                << row.name;
        }
    }
    platform::WindowOptions settings;
    settings.label = "settings";
    service_.apply(settings, monitors_, 1);
    // Options for any window other than main are left with no size and no position.
    EXPECT_FALSE(settings.inner_size || settings.position) << "only window main keeps its state";
}

TEST_F(WindowState, WithoutASavedStateWindowMainKeepsItsOwnSize) {
    service_.set_directory(dir_.path());
    auto options = main_options();
    service_.apply(options, monitors_, 1);
    // With no file, main keeps the 1280 by 850 from main_options and gets no position.
    EXPECT_EQ((std::array{options.inner_size->width, options.inner_size->height}), (std::array{1280.0, 850.0}));
    EXPECT_FALSE(options.position);
}

// capture records the normal geometry, 120,80 at 1000 by 700. At exit the window is maximized at
// 1920 by 1050, yet the next run gets the earlier normal size and position, while the file still
// marks it maximized.
TEST_F(WindowState, AMaximizedWindowKeepsItsNormalSizeForNextTime) {
    service_.set_directory(dir_.path());
    auto main = window("main");
    service_.track(main);
    main->geometry_now = platform::WindowGeometry{120, 80, 1000, 700, 1, false, false, true, true};
    service_.capture();
    main->geometry_now = platform::WindowGeometry{0, 0, 1920, 1050, 1, true, false, true, true};
    service_.save_at_exit();

    // A fresh service stands for the next run of the application, reading only what was saved.
    WindowStateService next;
    next.set_directory(dir_.path());
    auto options = main_options();
    next.apply(options, monitors_, 1);
    EXPECT_EQ((std::array{options.inner_size->width, options.inner_size->height}), (std::array{1000.0, 700.0}));
    EXPECT_EQ((std::array{options.position->x, options.position->y}), (std::array{120, 80}));
    EXPECT_TRUE(load_window_states(dir_ / ".window-state.json").at("main").maximized);
}

TEST(WindowStateFilter, OnlyMain) {
    EXPECT_TRUE(window_state_filter("main"));
    // The match is exact: a different case, a trailing space or an empty label is rejected.
    for (const char* label : {"settings", "receipt-1", "Main", "main ", ""}) EXPECT_FALSE(window_state_filter(label));
}

}  // namespace
}  // namespace zavo
