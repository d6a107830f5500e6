#pragma once
// A window for tests of code that reads or drives the caller of a command:
// it knows its label and page URL and records what was asked of it.
#include <string>
#include <vector>

#include "platform/shell.h"

namespace zavo::testing {

class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(std::string label, std::string url = "about:blank")
        : label_(std::move(label)), url_(std::move(url)) {}
    // A window whose URL cannot be read.
    static FakeWindow unreadable(std::string label) {
        FakeWindow window(std::move(label), "");
        window.readable_ = false;
        return window;
    }

    std::vector<std::string> navigations;  // every navigate(), in order
    std::vector<std::string> scripts;      // every eval(), in order
    bool eval_fails = false;
    bool was_destroyed = false;

    const std::string& label() const override { return label_; }
    Result<std::string> url() const override {
        if (!readable_) return fail("The web view has no URL yet");
        return url_;
    }
    Result<void> navigate(const std::string& url) override {
        navigations.push_back(url);
        url_ = url;
        return {};
    }
    Result<void> eval(const std::string& script) override {
        if (eval_fails) return fail("The web view is gone");
        scripts.push_back(script);
        return {};
    }
    Result<void> destroy() override {
        was_destroyed = true;
        return {};
    }
    bool destroyed() const override { return was_destroyed; }

    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<void> maximize() override { return {}; }
    Result<bool> is_fullscreen() const override { return false; }
    Result<void> set_fullscreen(bool) override { return {}; }
    Result<platform::WindowGeometry> geometry() const override { return platform::WindowGeometry{}; }
    Result<void> set_geometry(const platform::WindowGeometry&) override { return {}; }
    void on_close_requested(std::function<bool()>) override {}

private:
    std::string label_;
    std::string url_;
    bool readable_ = true;
};

}  // namespace zavo::testing
