#pragma once
// Navigation and link policy: for every navigation and every pop-up request
// of the application's windows, whether it stays in the application, goes to
// the system browser or is refused.
//
// The rules are called by the web views on the main thread and answer at
// once; what they start (the system browser, navigating window `main`,
// destroying window `external`) is posted to the run loop, never awaited.
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/shell.h"

namespace zavo {

// Hands a URL to the system's default handler.
using Opener = std::function<Result<void>(const std::string& url)>;

// What the rules reach of the running application: its windows, its run
// loop and the system-browser opener. Tests put their own in place.
struct AppHandle {
    std::function<Result<platform::WindowPtr>(platform::WindowOptions)> create_window;
    std::function<platform::WindowPtr(const std::string& label)> window;
    std::function<void(std::function<void()>)> post;
    Opener open_url;
};

// The shell's windows and run loop, and the system-browser opener.
AppHandle app_handle(platform::Shell& shell);

// The only road from a page link to the system browser: hands the URL over
// when policy::external allows it, else does nothing. Opener failures are
// ignored.
void open_safe(const AppHandle& app, const std::string& url);

// Rules of window `main`.
platform::Navigation main_navigation(const AppHandle& app, const std::string& url);
platform::WindowPtr main_new_window(const AppHandle& app, const std::string& url,
                                    const platform::WindowFeatures& features);

// The addresses that main_navigation allows, as prefixes of the URL text
// that the top frame of window `main` may load without asking it. Each ends
// in "/" or ":" after the scheme alone, so no user name can pass for a host;
// hosts on other ports than the default are left out (it allows them, but
// they never occur).
std::vector<std::string> main_top_frame_prefixes();

// A top-frame load of window `main` that failed (the CRM unreachable on a
// reload, say) goes back to the start page, which probes the CRM and shows
// its offline state; the user is never left on the web view's error page.
void main_load_failed(const AppHandle& app, const std::string& url);

// Rule of pop-up window `google`: the accounts host and hosts under its
// parent domain over https, and "about:blank"; nothing goes elsewhere.
platform::Navigation google_navigation(const std::string& url);

// Rule of the hidden pop-up window `external`: anything but "about:blank"
// goes to the system browser and the window is destroyed.
platform::Navigation external_navigation(const AppHandle& app, const std::string& url);

// Allows exactly the application's own pages (settings and receipt windows).
platform::Navigation only_local_navigation(const std::string& url);

// Denies every pop-up.
platform::WindowPtr deny_new_window(const std::string& url, const platform::WindowFeatures& features);

// The two pop-up windows that main_new_window may create.
platform::WindowOptions google_window_options(const platform::WindowFeatures& features);
platform::WindowOptions external_window_options(const AppHandle& app, const platform::WindowFeatures& features);

// Puts the rules of window `main` into its options.
void attach_main_rules(platform::WindowOptions& options, const AppHandle& app);

}  // namespace zavo
