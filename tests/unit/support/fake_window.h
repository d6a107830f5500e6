#pragma once
// A window that only knows its label and its page URL, for tests of code
// that reads the caller of a command.
#include <string>

#include "platform/shell.h"

namespace zavo::testing {

class FakeWindow final : public platform::Window {
public:
    FakeWindow(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}
    // A window whose URL cannot be read.
    static FakeWindow unreadable(std::string label) {
        FakeWindow window(std::move(label), "");
        window.readable_ = false;
        return window;
    }

    const std::string& label() const override { return label_; }
    Result<std::string> url() const override {
        if (!readable_) return fail("The web view has no URL yet");
        return url_;
    }
    Result<void> navigate(const std::string& url) override { url_ = url; return {}; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<void> maximize() override { return {}; }
    Result<bool> is_fullscreen() const override { return false; }
    Result<void> set_fullscreen(bool) override { return {}; }
    Result<platform::WindowGeometry> geometry() const override { return platform::WindowGeometry{}; }
    Result<void> set_geometry(const platform::WindowGeometry&) override { return {}; }
    Result<void> destroy() override { return {}; }
    Result<void> eval(const std::string&) override { return {}; }
    void on_close_requested(std::function<bool()>) override {}
    bool destroyed() const override { return false; }

private:
    std::string label_;
    std::string url_;
    bool readable_ = true;
};

}  // namespace zavo::testing
