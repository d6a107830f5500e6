/*
 * Decides where each navigation and pop-up may go for three windows: main, the visible Google
 * sign-in pop-up, and a hidden window that catches blank pop-ups. The rules receive an AppHandle,
 * a bundle of functions over the shell, instead of the shell itself. Addresses that leave the
 * application reach the system browser only when policy::external accepts them. Window changes are
 * posted to the main loop rather than made inside a decision callback.
 */
#include "lib/navigation.h"

#include <optional>
#include <string_view>

#include "core/policy.h"
#include "deployment.h"
#include "lib/browser_args.h"
#include "platform/async/panic.h"
#include "platform/os/opener.h"
#include "platform/url/url.h"

namespace zavo {
namespace {

using platform::Navigation;

constexpr std::string_view kAboutBlank = "about:blank";

bool is_about_blank(const std::optional<url::Url>& parsed) { return parsed && parsed->href() == kAboutBlank; }

bool has_host(const std::optional<url::Url>& parsed, std::string_view host) {
    return parsed && parsed->host && *parsed->host == host;
}

bool is_https(const std::optional<url::Url>& parsed) { return parsed && parsed->scheme == "https"; }

// "accounts.google.com" -> "google.com".
std::string_view parent_domain(std::string_view host) {
    std::size_t dot = host.find('.');
    // A host with no dot gives an empty parent.
    return dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
}

bool is_google_host(std::string_view host) {
    std::string_view parent = parent_domain(deployment::kGoogleAccountsHost);
    if (host == deployment::kGoogleAccountsHost) return true;
    // If the accounts host were accounts.google.com, the parent would be google.com. Then
    // mail.google.com passes because the character before the suffix is a dot, evilgoogle.com
    // fails on its 'l', and google.com itself fails the size test.
    return !parent.empty() && host.size() > parent.size() + 1 && host.ends_with(parent) &&
           host[host.size() - parent.size() - 1] == '.';
}

bool is_own_page(const std::optional<url::Url>& parsed) {
    // Any scheme and any port count when the host equals the local host.
    return parsed && (parsed->scheme == deployment::kScheme || has_host(parsed, deployment::kLocalHost));
}

}  // namespace

AppHandle app_handle(platform::Shell& shell) {
    return AppHandle{
        [&shell](platform::WindowOptions options) { return shell.create_window(std::move(options)); },
        [&shell](const std::string& label) { return shell.window(label); },
        [&shell](std::function<void()> work) { shell.post(std::move(work)); },
        os::open_url,
    };
}

void open_safe(const AppHandle& app, const std::string& url) {
    auto parsed = url::parse(url);
    if (!parsed || !policy::external(*parsed)) return;
    // The browser is launched from posted work, after the navigation callback has returned.
    app.post([open_url = app.open_url, text = parsed->href()] { (void)open_url(text); });
}

Navigation main_navigation(const AppHandle& app, const std::string& url) {
    auto parsed = url::parse(url);
    // The CRM, the Telegram sign-in, and the application's own pages.
    if (is_https(parsed) && policy::is_crm(*parsed)) return Navigation::Allow;
    if (is_https(parsed) && has_host(parsed, deployment::kTelegramOAuthHost)) return Navigation::Allow;
    if (is_own_page(parsed)) return Navigation::Allow;
    // Anything else leaves the application or goes nowhere.
    open_safe(app, url);
    return Navigation::Deny;
}

platform::WindowPtr main_new_window(const AppHandle& app, const std::string& url,
                                    const platform::WindowFeatures& features) {
    auto parsed = url::parse(url);
    // A Google sign-in pop-up gets its own visible window.
    if (is_https(parsed) && has_host(parsed, deployment::kGoogleAccountsHost)) {
        auto created = app.create_window(google_window_options(features));
        return created ? created.value() : nullptr;
    }
    // An empty pop-up gets the hidden window that forwards its first real address.
    if (is_about_blank(parsed)) {
        auto created = app.create_window(external_window_options(app, features));
        return created ? created.value() : nullptr;
    }
    // A CRM page opens in window `main` itself.
    if (parsed && policy::is_crm(*parsed)) {
        if (platform::WindowPtr main = app.window(std::string(deployment::kMainWindow)))
            app.post([main, target = parsed->href()] { (void)main->navigate(target); });
        // The CRM page is loaded in main from posted work, and no new window is returned.
        return nullptr;
    }
    // Anything else goes to the system browser, if anywhere.
    open_safe(app, url);
    return nullptr;
}

std::vector<std::string> main_top_frame_prefixes() {
    // Top frames are limited to the CRM root, the Telegram sign-in host, the application's own
    // scheme, and the local host over http or https.
    const std::string local(deployment::kLocalHost);
    return {
        std::string(deployment::kCrmRoot),
        "https://" + std::string(deployment::kTelegramOAuthHost) + "/",
        std::string(deployment::kScheme) + ":",
        "http://" + local + "/",
        "https://" + local + "/",
    };
}

void main_load_failed(const AppHandle& app, const std::string& url) {
    // The start page itself cannot fail for want of a server; never loop on it.
    if (is_own_page(url::parse(url))) return;
    if (platform::WindowPtr main = app.window(std::string(deployment::kMainWindow)))
        app.post([main] { (void)main->navigate(std::string(deployment::kStartPage)); });
}

Navigation google_navigation(const std::string& url) {
    auto parsed = url::parse(url);
    if (is_https(parsed) && parsed->host && is_google_host(*parsed->host)) return Navigation::Allow;
    // about:blank is allowed because the pop-up starts there; other addresses are denied without
    // going to the browser.
    if (is_about_blank(parsed)) return Navigation::Allow;
    return Navigation::Deny;
}

Navigation external_navigation(const AppHandle& app, const std::string& url) {
    auto parsed = url::parse(url);
    if (is_about_blank(parsed)) return Navigation::Allow;
    // The hidden window serves a single address: its first non-blank navigation goes to the
    // browser and the window is destroyed.
    open_safe(app, url);
    // Destroyed after this decision has been answered, not inside it.
    if (platform::WindowPtr external = app.window(std::string(deployment::kExternalWindow)))
        app.post([external] { (void)external->destroy(); });
    return Navigation::Deny;
}

Navigation only_local_navigation(const std::string& url) {
    return is_own_page(url::parse(url)) ? Navigation::Allow : Navigation::Deny;
}

platform::WindowPtr deny_new_window(const std::string&, const platform::WindowFeatures&) { return nullptr; }

platform::WindowOptions google_window_options(const platform::WindowFeatures& features) {
    platform::WindowOptions options;
    options.label = std::string(deployment::kGoogleWindow);
    options.url = std::string(kAboutBlank);
    options.title = "Google";
    // The sign-in pop-up is a visible 520 by 680 window that may not open pop-ups of its own.
    options.inner_size = platform::Size{520, 680};
    options.visible = true;
    options.features = features;
    options.browser_args = std::string(kBrowserArgs);
    options.on_navigation = google_navigation;
    options.on_new_window = deny_new_window;
    return options;
}

platform::WindowOptions external_window_options(const AppHandle& app, const platform::WindowFeatures& features) {
    platform::WindowOptions options;
    options.label = std::string(deployment::kExternalWindow);
    options.url = std::string(kAboutBlank);
    // Hidden and starting at about:blank, so only the pop-up's first real address reaches
    // external_navigation.
    options.visible = false;
    options.features = features;
    options.browser_args = std::string(kBrowserArgs);
    options.on_navigation = [app](const std::string& url) { return external_navigation(app, url); };
    return options;
}

void attach_main_rules(platform::WindowOptions& options, const AppHandle& app) {
    // Overwrites any navigation, new-window, top-frame and load-failure hooks already set in
    // options.
    options.on_navigation = [app](const std::string& url) { return main_navigation(app, url); };
    options.on_new_window = [app](const std::string& url, const platform::WindowFeatures& features) {
        return main_new_window(app, url, features);
    };
    options.top_frame_allow = main_top_frame_prefixes();
    options.on_load_failed = [app](const std::string& url) { main_load_failed(app, url); };
}

}  // namespace zavo
