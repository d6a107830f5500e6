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
    std::vector<std::string> requests;     // show, hide, unminimize, focus, maximize, in order
    bool eval_fails = false;
    bool was_destroyed = false;
    bool fullscreen = false;
    platform::WindowGeometry geometry_now;             // what geometry() reports
    std::vector<platform::WindowGeometry> geometries;  // every set_geometry(), in order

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
    Result<void> end_web_process() override { return request("end web process"); }

    Result<void> show() override { return request("show"); }
    Result<void> hide() override { return request("hide"); }
    Result<void> unminimize() override { return request("unminimize"); }
    Result<void> set_focus() override { return request("focus"); }
    Result<void> maximize() override { return request("maximize"); }
    Result<bool> is_fullscreen() const override { return fullscreen; }
    Result<void> set_fullscreen(bool on) override {
        fullscreen = on;
        return {};
    }
    Result<platform::WindowGeometry> geometry() const override { return geometry_now; }
    Result<void> set_geometry(const platform::WindowGeometry& g) override {
        geometries.push_back(g);
        geometry_now = g;
        return {};
    }
    void on_close_requested(std::function<bool()>) override {}

private:
    Result<void> request(const char* what) {
        requests.push_back(what);
        return {};
    }

    std::string label_;
    std::string url_;
    bool readable_ = true;
};

}  // namespace zavo::testing
