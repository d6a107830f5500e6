// How a window's web view navigates: its rules, the guard that keeps them
// to the top frame, pop-ups and where they show, failed loads and, in test
// builds, server certificates issued by the extra CAs.
//
// WebKitGTK 2.50 does not say whether a navigation decision is for the top
// frame or a sub-frame (measured: an iframe's load and a link in the page
// look alike). A content rule list can tell them apart, and stops a load
// before its request is sent, so the guard is one: it blocks every top-frame
// document load outside the prefixes the window's rule allows.
#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/gtk/gtk_shell.h"
#include "platform/log.h"

namespace zavo::platform::gtk {
namespace {

// WebCore's error for a load that a content rule list blocked; not in the
// public enum (measured on WebKitGTK 2.50).
constexpr int kBlockedByContentRule = 104;

std::shared_ptr<GtkWin> self_of(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<GtkWin>*>(data);
    return weak->lock();
}

// Navigations that content rules never see: they still go to the rule in
// every frame. ("about:srcdoc" is a sub-frame's own content.)
bool unseen_by_content_rules(std::string_view uri) {
    if (uri == "about:srcdoc") return false;
    return uri.starts_with("about:") || uri.starts_with("javascript:");
}

// A URL filter that matches text starting with `prefix`, character for character.
std::string prefix_pattern(std::string_view prefix) {
    std::string pattern = "^";
    for (char c : prefix) {
        if (std::string_view(".*+?^$|()[]{}\\").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// The content rules that block every top-frame document load except those
// whose URL starts with one of `allowed`.
std::string top_frame_rules(const std::vector<std::string>& allowed) {
    nlohmann::json trigger = {{"url-filter", ".*"},
                              {"url-filter-is-case-sensitive", true},
                              {"resource-type", {"document"}},
                              {"load-context", {"top-frame"}}};
    nlohmann::json rules = nlohmann::json::array();
    rules.push_back({{"trigger", trigger}, {"action", {{"type", "block"}}}});
    for (const std::string& prefix : allowed) {
        trigger["url-filter"] = prefix_pattern(prefix);
        rules.push_back({{"trigger", trigger}, {"action", {{"type", "ignore-previous-rules"}}}});
    }
    return rules.dump();
}

}  // namespace

bool GtkWin::allowed_in_top_frame(std::string_view uri) const {
    for (const std::string& prefix : options_.top_frame_allow)
        if (uri.starts_with(prefix)) return true;
    return false;
}

// Decisions outside the allowed prefixes wait until the rule list is in
// place; without it (it could not be had) the rule answers for every frame.
void GtkWin::guard_top_frame() {
    guard_ = Guard::Loading;
    shell_.content_filter(top_frame_rules(options_.top_frame_allow),
                          [weak = weak_from_this()](WebKitUserContentFilter* filter) {
                              auto self = weak.lock();
                              if (!self) return;
                              if (filter && !self->destroyed_) {
                                  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(self->view_);
                                  webkit_user_content_manager_add_filter(ucm, filter);
                              }
                              self->guard_ = filter ? Guard::On : Guard::Off;
                              self->answer_waiting();
                          });
}

void GtkWin::answer_waiting() {
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& [decision, uri, redirect] : waiting) {
        if (destroyed_)
            webkit_policy_decision_ignore(decision);
        else
            decide_navigation(decision, uri, redirect);
        g_object_unref(decision);
    }
}

// A pop-up stays above the window whose page opened it and first shows
// centred over it; a position the request gives still wins.
void GtkWin::place_over_opener(WebKitWebView* opener) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(opener));
    if (!GTK_IS_WINDOW(toplevel)) return;
    gtk_window_set_transient_for(GTK_WINDOW(window_), GTK_WINDOW(toplevel));
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
}

// Pop-ups: the request's position and size first, then our own size, which wins.
void GtkWin::apply_requested_geometry() {
    GtkWindow* window = GTK_WINDOW(window_);
    WebKitWindowProperties* properties = webkit_web_view_get_window_properties(view_);
    GdkRectangle requested{};
    webkit_window_properties_get_geometry(properties, &requested);
    if (requested.width > 0 && requested.height > 0) gtk_window_resize(window, requested.width, requested.height);
    if (requested.x != 0 || requested.y != 0) gtk_window_move(window, requested.x, requested.y);
    if (options_.inner_size)
        gtk_window_resize(window, int(options_.inner_size->width), int(options_.inner_size->height));
}

gboolean GtkWin::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
    auto self = self_of(data);
    if (!self || !self->options_.on_navigation) return FALSE;  // default handling
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return self->decide_response(decision);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = text ? text : "";
    const bool redirect = webkit_navigation_action_is_redirect(action);
    if (self->guard_ == Guard::Loading && !self->allowed_in_top_frame(uri) && !unseen_by_content_rules(uri)) {
        // Answered once the guard is in place (or has failed), so that no
        // sub-frame sees the rule meanwhile; the window's own pages go on.
        self->waiting_.push_back({WEBKIT_POLICY_DECISION(g_object_ref(decision)), uri, redirect});
        return TRUE;
    }
    self->decide_navigation(decision, uri, redirect);
    return TRUE;
}

// The decision does not tell which frame navigates. With the guard on,
// sub-frames load as their page allows, and a top-frame load outside the
// allowed prefixes is stopped before it is sent: the rule hears of it then
// (on_load_failed).
void GtkWin::decide_navigation(WebKitPolicyDecision* decision, const std::string& uri, bool redirect) {
    if (guard_ == Guard::On && !unseen_by_content_rules(uri)) {
        if (redirect) last_redirect_ = uri;
        webkit_policy_decision_use(decision);
    } else if (options_.on_navigation(uri) == Navigation::Allow) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
}

// The top frame's page answers: what the content rule cannot stop (data:,
// blob:) is put to the rule here, before anything of it is shown.
gboolean GtkWin::decide_response(WebKitPolicyDecision* decision) {
    if (guard_ != Guard::On) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (!uri || allowed_in_top_frame(uri) || options_.on_navigation(uri) == Navigation::Allow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* GtkWin::on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    auto self = self_of(data);
    if (!self || !self->options_.on_new_window) return nullptr;
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    WindowFeatures features;
    features.related = view;
    WindowPtr created = self->options_.on_new_window(uri ? uri : "", features);
    auto popup = std::dynamic_pointer_cast<GtkWin>(created);
    return popup ? GTK_WIDGET(popup->view()) : nullptr;
}

void GtkWin::on_ready_to_show(WebKitWebView*, gpointer data) {
    auto self = self_of(data);
    if (!self) return;
    self->apply_requested_geometry();
    if (self->options_.visible) gtk_widget_show(self->window_);
}

// Only for the top frame: the web view does not report sub-frames here.
gboolean GtkWin::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto self = self_of(data);
    if (!self || !uri) return FALSE;
    if (self->guard_ == Guard::On && g_error_matches(error, WEBKIT_POLICY_ERROR, kBlockedByContentRule)) {
        // The guard stopped a top-frame load; a redirect is reported under
        // the allowed address it came from, not its target.
        bool redirected = self->last_redirect_ && self->allowed_in_top_frame(uri);
        (void)self->options_.on_navigation(redirected ? *self->last_redirect_ : std::string(uri));
        return TRUE;  // the window stays on its page, with no error page
    }
    if (!self->options_.on_load_failed) return FALSE;
    // A load replaced by another, or one that a rule or the page refused, is
    // no failure. (A refused server certificate arrives as a cancelled GIO
    // operation: that one is.)
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR)
        return FALSE;
    self->options_.on_load_failed(uri);
    return TRUE;
}

// Test builds: a server certificate issued by one of the extra CAs is
// accepted once its chain checks out, and the page loaded again. Anything
// else fails as the web view decides.
gboolean GtkWin::on_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate* certificate, GTlsCertificateFlags,
                               gpointer data) {
    auto self = self_of(data);
    if (!self || !uri || !self->shell_.accept_if_issued_by_extra_ca(uri, certificate)) return FALSE;
    // Loaded again after the signal, not inside it.
    self->shell_.post([weak = self->weak_from_this(), url = std::string(uri)] {
        if (auto again = weak.lock(); again && !again->destroyed_) webkit_web_view_load_uri(again->view_, url.c_str());
    });
    return TRUE;
}

namespace {

struct FilterLoad {
    WebKitUserContentFilterStore* store;
    std::string identifier;
    std::string rules;
    std::function<void(WebKitUserContentFilter*)> done;
    ~FilterLoad() { g_object_unref(store); }
};

void filter_ready(FilterLoad* load, WebKitUserContentFilter* filter, GError* error) {
    if (!filter) log::warn(log::kWebViewTarget, "content rules: {}", error ? error->message : "unknown error");
    load->done(filter);
    if (filter) webkit_user_content_filter_unref(filter);
    if (error) g_error_free(error);
    delete load;
}

void compile_filter(FilterLoad* load) {
    GBytes* source = g_bytes_new(load->rules.data(), load->rules.size());
    webkit_user_content_filter_store_save(
        load->store, load->identifier.c_str(), source, nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            auto* filter =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
            filter_ready(static_cast<FilterLoad*>(data), filter, error);
        },
        load);
    g_bytes_unref(source);
}

}  // namespace

// Compiled once and kept in the cache directory, under a name that changes
// with the rules; later starts only load it.
void GtkShell::content_filter(const std::string& rules, std::function<void(WebKitUserContentFilter*)> done) {
    if (config_.cache_dir.empty()) {
        log::warn(log::kWebViewTarget, "content rules: no cache directory");
        post([done = std::move(done)] { done(nullptr); });
        return;
    }
    gchar* path = g_build_filename(config_.cache_dir.c_str(), "content-rules", nullptr);
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, rules.c_str(), gssize(rules.size()));
    auto* load = new FilterLoad{webkit_user_content_filter_store_new(path), std::string("rules-") + digest, rules,
                                std::move(done)};
    g_free(digest);
    g_free(path);
    webkit_user_content_filter_store_load(
        load->store, load->identifier.c_str(), nullptr,
        [](GObject* store, GAsyncResult* result, gpointer data) {
            auto* load = static_cast<FilterLoad*>(data);
            auto* filter =
                webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
            if (filter)
                filter_ready(load, filter, nullptr);
            else
                compile_filter(load);
        },
        load);
}

}  // namespace zavo::platform::gtk
