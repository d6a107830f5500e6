// One labelled window with its web view.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "platform/gtk/call_log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/ipc_scripts.h"
#include "platform/gtk/main_thread.h"
#include "platform/log.h"

namespace zavo::platform::gtk {
namespace {

// Error text that every operation below returns once `destroyed_` is set; the check runs inside
// the main-thread closure, after any pending destroy has already run.
constexpr const char* kWindowGone = "The window no longer exists";

// Splits a 0xRRGGBB value into fractions with full opacity, so 0x336699 gives red 51/255 = 0.2,
// green 102/255 = 0.4 and blue 153/255 = 0.6; bits above the low 24 are ignored.
GdkRGBA to_rgba(std::uint32_t rgb) {
    return GdkRGBA{((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1.0};
}

// Keeps timers and animations at full rate while the window is hidden,
// minimized or covered.
void disable_background_throttling(WebKitSettings* settings) {
    // Matched by identifier against WebKit's feature list; a name the running WebKit does not list
    // is simply never matched, so nothing fails.
    static constexpr std::string_view kThrottlingFeatures[] = {
        "HiddenPageDOMTimerThrottling", "HiddenPageCSSAnimationSuspension", "DOMTimersThrottling"};
    // The feature list is a new reference, released once the loop has switched off every matching
    // feature.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        for (std::string_view name : kThrottlingFeatures)
            if (name == webkit_feature_get_identifier(feature))
                webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

// Every signal connection carries its own heap weak reference to the window as user data; `lock`
// yields null once the window object is gone, so handlers return early instead of touching freed
// memory.
std::shared_ptr<GtkWin> self_of(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<GtkWin>*>(data);
    return weak->lock();
}

// Destroy notify of each connection: frees the weak reference when the handler is disconnected or
// its instance is finalized.
void drop_weak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkWin>*>(data); }

}  // namespace

// Only stores the shell and options; no toolkit object exists until `build` runs on the main
// thread.
GtkWin::GtkWin(GtkShell& shell, WindowOptions options) : shell_(shell), options_(std::move(options)) {}

// Navigation decisions still held while the top-frame guard loads are refused and our reference on
// each is released, so WebKit is not left waiting on them.
GtkWin::~GtkWin() {
    for (const Waiting& waiting : waiting_) {
        webkit_policy_decision_ignore(waiting.decision);
        g_object_unref(waiting.decision);
    }
}

// Builds the content manager: scripts go into the top frame at document start in this order: relay
// in `kIpcWorld`, page IPC script, the window's own init script, then the test script; the message
// handler with reply is registered in `kIpcWorld`.
WebKitUserContentManager* GtkWin::make_content_manager() {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // A null world puts the script in the page's main world; the script is unreffed after adding
    // because the manager holds its own reference.
    auto add = [ucm](const char* source, const char* world) {
        const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
        const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
        WebKitUserScript* script = world
                                       ? webkit_user_script_new_for_world(source, frames, when, world, nullptr, nullptr)
                                       : webkit_user_script_new(source, frames, when, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
    };
    add(isolated_relay_script().c_str(), kIpcWorld);
    add(kPageIpcScript, nullptr);
    if (!options_.init_script.empty()) add(options_.init_script.c_str(), nullptr);
#ifdef ZAVO_TEST_HOOKS
    if (!test_page_script().empty()) add(test_page_script().c_str(), nullptr);
#endif
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kIpcHandler, kIpcWorld);
    return ucm;
}

// Returns a new reference owned by the caller; `build` releases it once the view holds it.
WebKitSettings* GtkWin::make_settings() const {
    WebKitSettings* settings = webkit_settings_new();
    // Lets page script open windows without a user gesture; such requests arrive at the `create`
    // handler.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    if (!options_.background_throttling) disable_background_throttling(settings);
    // Painting in software is forced either by this window's option or shell-wide when GL has no
    // GPU.
    if (!options_.hardware_acceleration || shell_.software_rendering())
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // A pool's view shows one document after another and never goes back:
    // a cached earlier page would only hold its process's memory.
    if (!options_.process_pool.empty()) webkit_settings_set_enable_page_cache(settings, FALSE);
    return settings;
}

// Each connection owns a fresh weak reference freed by `drop_weak`; the instance and handler id
// are kept in `handlers_` so a view handed on can be cut off from this window.
void GtkWin::connect(gpointer instance, const char* signal, GCallback callback) {
    const gulong id = g_signal_connect_data(instance, signal, callback, new std::weak_ptr<GtkWin>(weak_from_this()),
                                            drop_weak, GConnectFlags(0));
    handlers_.emplace_back(instance, id);
}

// Needs `view_` and `window_` to exist; `build` calls it right after creating the toplevel and
// before the first load, so no load event is missed.
void GtkWin::connect_handlers() {
    connect(view_, "decide-policy", G_CALLBACK(on_decide_policy));
    connect(view_, "create", G_CALLBACK(on_create));
    connect(view_, "ready-to-show", G_CALLBACK(on_ready_to_show));
    connect(view_, "load-changed", G_CALLBACK(on_load_changed));
    connect(view_, "load-failed", G_CALLBACK(on_load_failed));
    connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors));
    connect(view_, "close", G_CALLBACK(on_web_view_close));
    connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated));
    connect(window_, "delete-event", G_CALLBACK(on_delete));
    connect(window_, "destroy", G_CALLBACK(on_destroy));
    connect(window_, "window-state-event", G_CALLBACK(on_window_state));
#ifdef ZAVO_TEST_HOOKS
    // Test hooks: logs only the length of each requested resource URI, per window label.
    connect(view_, "resource-load-started",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer data) {
                const char* uri = webkit_uri_request_get_uri(request);
                if (auto self = self_of(data)) call_log::resource(self->label(), uri ? std::strlen(uri) : 0);
            }));
#endif
}

// A pool window that takes over a spare view returns at once; otherwise the order is content
// manager, settings, view, toplevel, handlers, guard, load, then menu bar, look and showing.
Result<void> GtkWin::build(WebKitWebContext* context) {
    if (reuse_pool_view()) return {};
    WebKitUserContentManager* ucm = make_content_manager();
    // Connected to the manager this window made; returning TRUE tells WebKit the shell took the
    // message and its reply, FALSE leaves it unhandled when the window is gone.
    g_signal_connect_data(ucm, "script-message-with-reply-received::ipc",
                          G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) -> gboolean {
                              auto self = self_of(data);
                              if (!self) return FALSE;
                              self->shell_.handle_message(self, value, reply);
                              return TRUE;
                          }),
                          new std::weak_ptr<GtkWin>(weak_from_this()), drop_weak, GConnectFlags(0));

    // For a pool window the pool's shared manager may be used for the view in place of the one
    // just made.
    if (!options_.process_pool.empty()) ucm = pool_content(ucm);

    WebKitSettings* settings = make_settings();

    // `features->related` is the opener's view of a pop-up; with none, a pool window may still get
    // a relative from `process_relative` so that it joins the pool's process.
    auto* related = options_.features ? static_cast<WebKitWebView*>(options_.features->related) : nullptr;
    WebKitWebView* relative = related ? related : process_relative();
    if (relative) {
        // A related view shares the opener's context and process, so `web-context` is given only
        // when no relative exists.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relative, "user-content-manager",
                                             ucm, "settings", settings, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                             "settings", settings, nullptr));
    }
    // Settings and manager are released here because the view keeps its own references to both.
    shell_.count_view(view_);
    g_object_unref(settings);
    g_object_unref(ucm);
    if (options_.zoom_to_96_dpi) undo_font_dpi();

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    connect_handlers();
    // Before the load: navigation decisions wait for the top-frame rules.
    if (!options_.top_frame_allow.empty()) guard_top_frame();

    // The web process starts on the load: begun before the menu bar, the look
    // and show, the page is that much sooner. WebKit loads a pop-up's page.
    if (!related) webkit_web_view_load_uri(view_, options_.url.c_str());

    // Null when the shell has no menu set, even if the options ask for a menu bar; the window then
    // holds the view alone.
    GtkWidget* menu_bar = options_.menu_bar ? shell_.build_menu_bar(*this) : nullptr;
    if (menu_bar) {
        menu_bar_ = menu_bar;
        // Hidden in full screen, where its shortcuts must still work.
        g_signal_connect_after(
            menu_bar, "can-activate-accel",
            G_CALLBACK(+[](GtkWidget* bar, guint, gpointer) -> gboolean { return gtk_widget_is_sensitive(bar); }),
            nullptr);
        // The menu bar sits above the view, which takes all remaining space.
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_box_pack_start(GTK_BOX(column), menu_bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(view_), TRUE, TRUE, 0);
        gtk_widget_show(column);
        gtk_container_add(GTK_CONTAINER(window_), column);
        // The key filter is connected only with a menu bar, the only case with shortcuts to order
        // against the page.
        connect(window_, "key-press-event", G_CALLBACK(on_key_press));
    } else {
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    }
    // Applied after the load has begun, so styling and sizing overlap the web process start.
    apply_look();
    if (related) place_over_opener(related);
    // Runs for every window; per the header it serves pool windows and the window that warms a
    // pool.
    watch_process();

    // The view is always shown; a pop-up returns before its toplevel is shown because
    // `ready-to-show` shows it.
    gtk_widget_show(GTK_WIDGET(view_));
    if (related) return {};  // shown at ready-to-show
    // A hidden window with `realize_hidden` gets its native window without appearing; otherwise it
    // stays unrealized until shown.
    if (options_.visible)
        gtk_widget_show(window_);
    else if (options_.realize_hidden)
        gtk_widget_realize(window_);
    return {};
}

// Font DPI settings (Xft.dpi, GDK_DPI_SCALE) zoom every page silently.
void GtkWin::undo_font_dpi() {
    // Zoom cancels the screen's font DPI: at 144 dpi the zoom is 96/144 ≈ 0.667, at 96 it is 1.0;
    // GDK reports a non-positive resolution when none is set, and the zoom is then left alone.
    const double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    if (dpi > 0) webkit_web_view_set_zoom_level(view_, 96.0 / dpi);
}

// Each look option is applied only when set; unset options keep GTK's defaults.
void GtkWin::apply_look() {
    GtkWindow* window = GTK_WINDOW(window_);
    if (options_.title) gtk_window_set_title(window, options_.title->c_str());
    if (options_.inner_size)
        gtk_window_set_default_size(window, int(options_.inner_size->width), int(options_.inner_size->height));
    // Minimum size goes in as geometry hints, so the window manager keeps the user from shrinking
    // below it.
    if (options_.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = int(options_.min_inner_size->width);
        hints.min_height = int(options_.min_inner_size->height);
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options_.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (options_.position) gtk_window_move(window, options_.position->x, options_.position->y);
    if (options_.dark_theme) prefer_dark_theme();
    // The same colour goes to the view, seen before the page paints, and to the window through
    // CSS; `{:06x}` pads, so 0x0000ff becomes `#0000ff`.
    if (options_.background) {
        GdkRGBA colour = to_rgba(*options_.background);
        webkit_web_view_set_background_color(view_, &colour);
        std::string css = fmt::format("window {{ background-color: #{:06x}; }}", *options_.background);
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
    }
    // The icon comes from PNG bytes in the shell config; bytes that do not decode leave the
    // default icon without an error.
    if (!shell_.config().window_icon_png.empty()) {
        const std::string& png = shell_.config().window_icon_png;
        GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), gssize(png.size()), nullptr);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
        g_object_unref(stream);
    }
}

// A committed load gets a new document token first, then its listeners are cleared; a started load
// forgets the last redirect, and a finished load records its time since start.
void GtkWin::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto self = self_of(data);
    if (!self) return;
    if (event == WEBKIT_LOAD_COMMITTED) self->begin_document();
    // Taken because listeners and load time are read off the main thread by the bridge and test
    // hook.
    std::lock_guard lock(self->mutex_);
    if (event == WEBKIT_LOAD_STARTED) self->last_redirect_.reset();
    if (event == WEBKIT_LOAD_COMMITTED) self->listeners_.clear();  // a new page listens afresh
    if (event == WEBKIT_LOAD_FINISHED) self->loaded_ms_ = self->shell_.ms_since_start();
}

void GtkWin::on_web_view_close(WebKitWebView*, gpointer data) {
    // window.close() from the page: treated like the user closing the window.
    if (auto self = self_of(data)) gtk_window_close(GTK_WINDOW(self->window_));
}

// With no close handler, FALSE lets GTK close and destroy the window; a handler answering false
// keeps it open.
gboolean GtkWin::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto self = self_of(data);
    if (!self || !self->close_handler_) return FALSE;
    return self->close_handler_() ? FALSE : TRUE;  // TRUE keeps the window
}

// Marks the window gone, so later operations fail with `kWindowGone`, and drops its label from the
// shell's window list.
void GtkWin::on_destroy(GtkWidget*, gpointer data) {
    auto self = self_of(data);
    if (!self) return;
    self->destroyed_ = true;
    self->shell_.forget(self->label());
}

// The page sees a key before the menu's shortcuts do, so a page that handles
// Ctrl+"," itself keeps it. The web view answers every key at once and, when
// the page leaves it unhandled, sends the same event back to the window: only
// then do the shortcuts run.
gboolean GtkWin::on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
    // A key is told apart by time, keyval, hardware code and event type, so a press and its
    // release are separate entries.
    auto self = self_of(data);
    if (!self) return FALSE;
    GtkWindow* window = GTK_WINDOW(widget);
    const KeySeen seen{event->time, event->keyval, event->hardware_keycode, event->type};
    auto& pending = self->keys_with_page_;
    // Not yet seen: this is the first arrival, and the key goes to the page through the focused
    // view before any shortcut.
    auto found = std::find(pending.begin(), pending.end(), seen);
    if (found == pending.end()) {
        // Several keys may be with the page at once; the oldest are forgotten.
        if (pending.size() >= 32) pending.pop_front();
        pending.push_back(seen);
        if (gtk_window_propagate_key_event(window, event)) return TRUE;
        // Kept in the list all the same: the web view may still send it back.
        return gtk_window_activate_key(window, event);
    }
    // Second arrival: the page left the key unhandled, so the entry is removed and the shortcuts
    // get their turn.
    pending.erase(found);
    // The page left it. The web view expects the returned key back once (it
    // passes it on without the page then); the shortcuts come after that.
    // The window's default handler would send it to the page again.
    gtk_window_propagate_key_event(window, event);
    gtk_window_activate_key(window, event);
    // TRUE stops the window's default handler from sending the key to the page a second time.
    return TRUE;
}

// Keeps the last state for `is_fullscreen` and `geometry`; the menu bar changes only when the
// full-screen bit itself changed, and FALSE lets other handlers see the event.
gboolean GtkWin::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto self = self_of(data);
    if (!self) return FALSE;
    self->state_ = event->new_window_state;
    // Full screen gives the page the whole screen.
    if (self->menu_bar_ && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_widget_set_visible(self->menu_bar_, !(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN));
    return FALSE;
}

// Empty until the first load finishes, then the time of the latest finished load.
std::optional<double> GtkWin::loaded_ms() const {
    std::lock_guard lock(mutex_);
    return loaded_ms_;
}

// The name's length is checked before locking; ids start at 1 and only grow, so an id is never
// reused after removal or after a commit clears the listeners.
Result<std::uint64_t> GtkWin::add_listener(const std::string& event) {
    if (event.size() > bridge::kMaxEventNameBytes) return fail(std::string(bridge::kEventNameTooLong));
    std::lock_guard lock(mutex_);
    // The bound counts current listeners, so removing one frees a place.
    if (listeners_.size() >= bridge::kMaxListeners) return fail(std::string(bridge::kTooManyListeners));
    listeners_[next_listener_] = event;
    return next_listener_++;
}

// An unknown or already cleared id is ignored.
void GtkWin::remove_listener(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

// Several ids may share one event name; any one of them is enough.
bool GtkWin::listens(const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, name] : listeners_)
        if (name == event) return true;
    return false;
}

// Assigned on the main thread, where `on_delete` reads it; a later call replaces the earlier
// handler.
void GtkWin::on_close_requested(std::function<bool()> handler) {
    (void)run_on_main([&]() -> Result<void> {
        close_handler_ = std::move(handler);
        return {};
    });
}

// Every operation below runs on the main thread and fails once the window is gone.
Result<std::string> GtkWin::url() const {
    // Fails with `kNoPageUrl` while the view has no URI yet.
    return run_on_main([&]() -> Result<std::string> {
        if (destroyed_) return fail(kWindowGone);
        const char* uri = webkit_web_view_get_uri(view_);
        if (!uri) return fail(std::string(kNoPageUrl));
        return std::string(uri);
    });
}

// Checks `destroyed` on the main thread inside the closure, so a window destroyed between the call
// and its run still fails with `kWindowGone`.
template <class F>
static Result<void> on_live(const std::atomic<bool>& destroyed, F&& action) {
    return run_on_main([&]() -> Result<void> {
        if (destroyed) return fail(kWindowGone);
        return action();
    });
}

// The URL is passed on as given; the view's `decide-policy` handler decides whether it loads.
Result<void> GtkWin::navigate(const std::string& url) {
    return on_live(destroyed_, [&]() -> Result<void> {
        webkit_web_view_load_uri(view_, url.c_str());
        return {};
    });
}

Result<void> GtkWin::show() {
    return on_live(destroyed_, [&]() -> Result<void> {
        gtk_widget_show(window_);
        return {};
    });
}

Result<void> GtkWin::hide() {
    return on_live(destroyed_, [&]() -> Result<void> {
        gtk_widget_hide(window_);
        return {};
    });
}

Result<void> GtkWin::unminimize() {
    return on_live(destroyed_, [&]() -> Result<void> {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    });
}

// Presenting raises the window; the view then takes keyboard focus so keys reach the page.
Result<void> GtkWin::set_focus() {
    return on_live(destroyed_, [&]() -> Result<void> {
        gtk_window_present(GTK_WINDOW(window_));
        gtk_widget_grab_focus(GTK_WIDGET(view_));
        return {};
    });
}

Result<void> GtkWin::maximize() {
    return on_live(destroyed_, [&]() -> Result<void> {
        gtk_window_maximize(GTK_WINDOW(window_));
        return {};
    });
}

// Answers from the last known window state, including the value `set_fullscreen` stored ahead of
// the window manager.
Result<bool> GtkWin::is_fullscreen() const {
    return run_on_main([&]() -> Result<bool> {
        if (destroyed_) return fail(kWindowGone);
        return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
}

Result<void> GtkWin::set_fullscreen(bool on) {
    return on_live(destroyed_, [&]() -> Result<void> {
        if (on)
            gtk_window_fullscreen(GTK_WINDOW(window_));
        else
            gtk_window_unfullscreen(GTK_WINDOW(window_));
        // Keep our answer true to the request even before the window manager
        // confirms it; the state event settles it.
        state_ = GdkWindowState(on ? (state_ | GDK_WINDOW_STATE_FULLSCREEN) : (state_ & ~GDK_WINDOW_STATE_FULLSCREEN));
        return {};
    });
}

// Position and size are in GTK logical units; `scale` converts them, so a width of 800 at scale 2
// covers 1600 device pixels.
Result<WindowGeometry> GtkWin::geometry() const {
    return run_on_main([&]() -> Result<WindowGeometry> {
        if (destroyed_) return fail(kWindowGone);
        WindowGeometry g;
        gtk_window_get_position(GTK_WINDOW(window_), &g.x, &g.y);
        gtk_window_get_size(GTK_WINDOW(window_), &g.width, &g.height);
        g.scale = gtk_widget_get_scale_factor(window_);
        g.maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        g.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        g.visible = gtk_widget_get_visible(window_);
        g.decorated = gtk_window_get_decorated(GTK_WINDOW(window_));
        return g;
    });
}

// Size changes only when both width and height are positive; the move happens either way.
Result<void> GtkWin::set_geometry(const WindowGeometry& g) {
    return on_live(destroyed_, [&]() -> Result<void> {
        if (g.width > 0 && g.height > 0) gtk_window_resize(GTK_WINDOW(window_), g.width, g.height);
        gtk_window_move(GTK_WINDOW(window_), g.x, g.y);
        return {};
    });
}

// A pool window whose view is parked for the next window is not destroyed; otherwise destruction
// runs `on_destroy`, which marks the window gone and forgets its label.
Result<void> GtkWin::destroy() {
    return on_live(destroyed_, [&]() -> Result<void> {
        if (park_pool_view()) return {};
        gtk_widget_destroy(window_);
        return {};
    });
}

// No callback is given, so the script's result and any error are not reported back.
Result<void> GtkWin::eval(const std::string& script) {
    return on_live(destroyed_, [&]() -> Result<void> {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        return {};
    });
}

}  // namespace zavo::platform::gtk
