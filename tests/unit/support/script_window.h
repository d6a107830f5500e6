/*
 * Stands in for a platform window whose only visible effects are the scripts passed to eval and
 * the URL set by navigate; every other request succeeds at once and changes nothing.
 */
#pragma once
// A window that records the scripts run in its page, for tests of code that
// talks to a page without waiting for it.
#include <string>
#include <vector>

#include "platform/shell.h"

namespace zavo::testing {

class ScriptWindow final : public platform::Window {
public:
    explicit ScriptWindow(std::string label, std::string url = "about:blank")
        : label_(std::move(label)), url_(std::move(url)) {}

    std::vector<std::string> scripts;
    // When set, eval answers with a failure and leaves scripts untouched, so scripts holds only
    // what was accepted.
    bool eval_fails = false;

    Result<void> eval(const std::string& script) override {
        if (eval_fails) return fail("The web view is gone");
        scripts.push_back(script);
        return {};
    }

    const std::string& label() const override { return label_; }
    Result<std::string> url() const override { return url_; }
    // Navigations are not kept; only the latest URL survives for url() to report.
    Result<void> navigate(const std::string& url) override {
        url_ = url;
        return {};
    }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<void> maximize() override { return {}; }
    Result<bool> is_fullscreen() const override { return false; }
    Result<void> set_fullscreen(bool) override { return {}; }
    // Geometry is never stored: geometry() reports a default value whatever set_geometry received.
    Result<platform::WindowGeometry> geometry() const override { return platform::WindowGeometry{}; }
    Result<void> set_geometry(const platform::WindowGeometry&) override { return {}; }
    Result<void> destroy() override { return {}; }
    void on_close_requested(std::function<bool()>) override {}
    bool destroyed() const override { return false; }

private:
    std::string label_;
    std::string url_;
};

}  // namespace zavo::testing
