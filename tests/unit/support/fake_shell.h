#pragma once
// A shell for tests of code that drives windows, menus and the run loop:
// windows are FakeWindows made from their options, posted work waits in a
// queue until the test runs it, and exit requests are recorded.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "support/fake_window.h"

namespace zavo::testing {

class FakeShell final : public platform::Shell {
public:
    std::vector<platform::WindowOptions> created;  // every create_window(), in order
    std::deque<std::function<void()>> posted;
    std::optional<int> exit_status;
    std::optional<platform::Monitor> monitor;
    std::vector<platform::Rect> monitors;
    std::vector<platform::Submenu> menu;
    std::vector<platform::MenuEntry> tray;
    platform::MenuHandler on_menu_item;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> emitted;  // every emit(), in order

    // A window as if the shell had made it.
    std::shared_ptr<FakeWindow> add_window(const std::string& label, const std::string& url = "about:blank") {
        auto window = std::make_shared<FakeWindow>(label, url);
        windows_[label] = window;
        return window;
    }
    std::shared_ptr<FakeWindow> fake(const std::string& label) const {
        auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second;
    }

    // Runs what was posted, including what that work posts in turn; false
    // when nothing was waiting.
    bool run_posted() {
        const bool any = !posted.empty();
        while (!posted.empty()) {
            auto work = std::move(posted.front());
            posted.pop_front();
            work();
        }
        return any;
    }

    int run(std::function<void(platform::RunEvent)>) override { return 0; }
    Result<platform::WindowPtr> create_window(platform::WindowOptions options) override {
        created.push_back(options);
        return platform::WindowPtr(add_window(options.label, options.url));
    }
    platform::WindowPtr window(const std::string& label) const override { return fake(label); }
    std::vector<platform::WindowPtr> windows() const override {
        std::vector<platform::WindowPtr> all;
        for (const auto& [label, window] : windows_) all.push_back(window);
        return all;
    }
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override {
        emitted.emplace_back(event, payload);
    }
    Result<void> set_menu(std::vector<platform::Submenu> menus, platform::MenuHandler on_item) override {
        menu = std::move(menus);
        on_menu_item = std::move(on_item);
        return {};
    }
    Result<void> set_tray(const std::string&, std::vector<platform::MenuEntry> entries,
                          platform::MenuHandler on_item) override {
        tray = std::move(entries);
        on_menu_item = std::move(on_item);
        return {};
    }
    std::optional<platform::Monitor> primary_monitor() const override { return monitor; }
    std::vector<platform::Rect> monitor_areas() const override { return monitors; }
    void exit(int status) override { exit_status = status; }
    void request_restart() override {}
    bool restart_requested() const override { return false; }
    void post(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    bool on_main_thread() const override { return true; }

private:
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
};

}  // namespace zavo::testing
