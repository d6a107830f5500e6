// Web-process pools: windows that share one web process of their own, apart
// from every other window's page. A hidden view that is never in a window
// (the pool's anchor) holds the process between them; each pool window is
// created related to it, and so joins that process, or takes over the view
// that the pool's last window left behind in it.
#include <algorithm>
#include <utility>

#include "platform/bridge/message.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "platform/log.h"
#include "platform/os/process_memory.h"

namespace zavo::platform::gtk {
namespace {

constexpr const char* kWindowGone = "The window no longer exists";
constexpr const char* kNoSuchDocument = "The page that made this call is no longer shown";
// The web engine's page process, as the kernel keeps its name (15 bytes).
constexpr std::string_view kWebProcessName = "WebKitWebProces";

std::shared_ptr<GtkWin> self_of(gpointer data) {
    auto* weak = static_cast<std::weak_ptr<GtkWin>*>(data);
    return weak->lock();
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "ended on request";
    }
    return "ended";
}

// Dropped later: the view may still be emitting the signal that let it go.
void release_later(WebKitWebView* view) {
    post_to_main([view] { g_object_unref(view); });
}

}  // namespace

GtkShell::Pool* GtkShell::find_pool(const std::string& name) {
    if (name.empty()) return nullptr;
    return &pools_[name];
}

WebKitWebView* GtkShell::pool_relative(const std::string& name) {
    Pool* pool = find_pool(name);
    if (!pool) return nullptr;
    if (!pool->anchor) start_pool_process(name, *pool);
    ++pool->windows;
    ++pool->open;
    return pool->anchor;
}

std::shared_ptr<GtkWin> GtkShell::pool_window_showing(const std::string& pool, std::uint64_t document) const {
    std::lock_guard lock(mutex_);
    for (const auto& [label, window] : windows_)
        if (window->options().process_pool == pool && document != 0 && window->document() == document) return window;
    return nullptr;
}

WebKitUserContentManager* GtkShell::pool_content_manager(const std::string& name,
                                                         const std::function<WebKitUserContentManager*()>& make) {
    Pool* pool = find_pool(name);
    if (!pool) return nullptr;
    if (pool->content) return pool->content;
    pool->content = make();
    struct Route {
        GtkShell* shell;
        std::string pool;
    };
    // Any page of the pool's process may post here: the call goes to the
    // window that shows the document it names, among the pool's windows
    // only, and is judged as that window's.
    g_signal_connect_data(
        pool->content, "script-message-with-reply-received::ipc",
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
            const auto* route = static_cast<Route*>(data);
            // Too large to copy: refused before its window is even looked for.
            if (message_units(value) > bridge::kMaxMessageBytes) {
                webkit_script_message_reply_return_error_message(reply, std::string(bridge::kTooLarge).c_str());
                return TRUE;
            }
            MessageText text = copy_message(value);
            const std::string_view message = text ? std::string_view(text.get()) : std::string_view();
            auto envelope = bridge::read_envelope(message);
            auto sender = envelope ? route->shell->pool_window_showing(route->pool, envelope->document) : nullptr;
            if (sender)
                route->shell->handle_copied_message(sender, std::move(text), reply);
            else
                webkit_script_message_reply_return_error_message(reply,
                                                                 envelope ? kNoSuchDocument : envelope.error().c_str());
            return TRUE;
        }),
        new Route{this, name}, [](gpointer data, GClosure*) { delete static_cast<Route*>(data); }, GConnectFlags(0));
    return pool->content;
}

std::uint64_t GtkShell::pool_generation(const std::string& name) {
    Pool* pool = find_pool(name);
    return pool ? pool->generation : 0;
}

std::optional<GtkShell::Spare> GtkShell::take_pool_spare(const std::string& name) {
    Pool* pool = find_pool(name);
    if (!pool || !pool->spare) return std::nullopt;
    Spare spare = *std::exchange(pool->spare, std::nullopt);
    if (!pool->anchor || spare.generation != pool->generation) {
        gtk_widget_destroy(spare.window);
        return std::nullopt;
    }
    ++pool->windows;
    ++pool->open;
    return spare;
}

bool GtkShell::pool_wants_spare(const std::string& name, std::uint64_t generation) {
    Pool* pool = find_pool(name);
    return pool && !exiting_ && !pool->spare && pool->anchor && pool->generation == generation;
}

void GtkShell::keep_pool_spare(const std::string& name, Spare spare) {
    if (Pool* pool = find_pool(name)) pool->spare = spare;
}

// Destroyed later: it may be one of the views still being told that their
// process ended.
void GtkShell::drop_pool_spare(Pool& pool) {
    if (auto spare = std::exchange(pool.spare, std::nullopt))
        post_to_main([window = spare->window] { gtk_widget_destroy(window); });
}

void GtkShell::warm_pool(const std::string& name) {
    Pool* pool = find_pool(name);
    if (pool && !pool->anchor && !exiting_) start_pool_process(name, *pool);
}

void GtkShell::start_pool_process(const std::string& name, Pool& pool) {
    // Told apart by being the one page process that appears meanwhile: the
    // engine starts it while the first page is asked for.
    const std::set<int> before = os::descendants_named(kWebProcessName);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* anchor = count_view(
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr)));
    g_object_unref(settings);
    g_object_ref_sink(anchor);
    struct Watch {
        GtkShell* shell;
        std::string name;
        std::uint64_t generation;
    };
    ++pool.generation;
    g_signal_connect_data(
        anchor, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            const auto* watch = static_cast<Watch*>(data);
            watch->shell->pool_process_ended(watch->name, watch->generation, reason);
        }),
        new Watch{this, name, pool.generation}, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); },
        GConnectFlags(0));
    webkit_web_view_load_uri(anchor, "about:blank");
    std::vector<int> appeared;
    std::ranges::set_difference(os::descendants_named(kWebProcessName), before, std::back_inserter(appeared));
    pool.anchor = anchor;
    pool.windows = 0;
    pool.pid = appeared.size() == 1 ? std::optional<int>(appeared.front()) : std::nullopt;
}

// Whichever view of the process hears of its end first, the anchor or a
// window: the engine tells them one by one, and a window made between two
// of them would otherwise still join the dead process. A process we ended
// ourselves, or one replaced since, has been let go already.
void GtkShell::pool_process_ended(const std::string& name, std::uint64_t generation,
                                  WebKitWebProcessTerminationReason reason) {
    Pool* pool = find_pool(name);
    if (!pool || !pool->anchor || pool->generation != generation) return;
    log::warn(log::kWebViewTarget, "web process of pool {} {}", name, termination_text(reason));
    WebKitWebView* anchor = std::exchange(pool->anchor, nullptr);
    pool->pid.reset();
    pool->windows = 0;
    drop_pool_spare(*pool);
    release_later(anchor);
}

void GtkShell::end_pool(const std::string& name) {
    if (Pool* pool = find_pool(name)) end_pool_process(*pool);
}

void GtkShell::end_pool_process(Pool& pool) {
    WebKitWebView* anchor = std::exchange(pool.anchor, nullptr);
    pool.pid.reset();
    pool.windows = 0;
    drop_pool_spare(pool);
    if (!anchor) return;
    webkit_web_view_terminate_web_process(anchor);
    release_later(anchor);
}

bool GtkShell::pool_past_bound(const ProcessPool& limits, const Pool& pool) const {
    if (pool.pid) {
        if (auto pss = os::pss_kib(*pool.pid)) return limits.recycle_above_kib && *pss > limits.recycle_above_kib;
    }
    return limits.recycle_after_windows && pool.windows >= limits.recycle_after_windows;
}

void GtkShell::pool_window_gone(const std::string& name) {
    Pool* pool = find_pool(name);
    if (!pool) return;
    if (pool->open > 0) --pool->open;
    if (pool->open > 0 || !pool->anchor || exiting_) return;
    auto limits = std::ranges::find(config_.process_pools, name, &ProcessPool::name);
    if (limits == config_.process_pools.end() || !pool_past_bound(*limits, *pool)) return;
    log::info(log::kWebViewTarget, "web process of pool {} replaced after {} windows", name, pool->windows);
    end_pool_process(*pool);
    start_pool_process(name, *pool);
}

nlohmann::json GtkShell::describe_pool(const std::string& name) const {
    auto found = pools_.find(name);
    if (found == pools_.end() || !found->second.anchor) return {{"pid", nullptr}, {"windows", 0}, {"running", false}};
    const Pool& pool = found->second;
    return {
        {"pid", pool.pid ? nlohmann::json(*pool.pid) : nlohmann::json()}, {"windows", pool.windows}, {"running", true}};
}

void GtkWin::watch_process() {
    if (!options_.warm_pool_after_load.empty()) {
        connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                    auto self = self_of(data);
                    if (self && event == WEBKIT_LOAD_FINISHED)
                        self->shell_.warm_pool(self->options_.warm_pool_after_load);
                }));
    }
    if (options_.process_pool.empty()) return;
    connect(view_, "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                auto self = self_of(data);
                if (!self) return;
                self->process_ended_ = true;
                log::warn(log::kWebViewTarget, "web process of window {} {}", self->label(), termination_text(reason));
                self->shell_.pool_process_ended(self->options_.process_pool, self->pool_generation_, reason);
                if (self->options_.on_process_gone) self->options_.on_process_gone();
            }));
    connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                if (auto self = self_of(data)) self->shell_.pool_window_gone(self->options_.process_pool);
            }));
}

WebKitUserContentManager* GtkWin::pool_content(WebKitUserContentManager* own) {
    WebKitUserContentManager* shared =
        shell_.pool_content_manager(options_.process_pool, [this] { return make_content_manager(); });
    if (!shared) return own;
    g_object_unref(own);
    return WEBKIT_USER_CONTENT_MANAGER(g_object_ref(shared));
}

WebKitWebView* GtkWin::process_relative() {
    WebKitWebView* relative = shell_.pool_relative(options_.process_pool);
    if (relative) pool_generation_ = shell_.pool_generation(options_.process_pool);
    return relative;
}

// WebKit keeps memory in this process for every web view ever made (about
// 20 KiB each, measured), so a pool window takes over the view of the
// pool's last window instead of making its own: a receipt a minute would
// otherwise grow the application without end. The new window connects
// afresh and loads its own page, whose document gets a token of its own.
bool GtkWin::reuse_pool_view() {
    if (options_.process_pool.empty() || options_.features || options_.menu_bar) return false;
    auto spare = shell_.take_pool_spare(options_.process_pool);
    if (!spare) return false;
    view_ = spare->view;
    window_ = spare->window;
    pool_generation_ = spare->generation;
    WebKitSettings* settings = make_settings();
    webkit_web_view_set_settings(view_, settings);
    g_object_unref(settings);
    if (options_.zoom_to_96_dpi) undo_font_dpi();
    connect_handlers();
    if (!options_.top_frame_allow.empty()) guard_top_frame();
    webkit_web_view_load_uri(view_, options_.url.c_str());
    if (options_.title) gtk_window_set_title(GTK_WINDOW(window_), options_.title->c_str());
    watch_process();
    if (options_.visible) gtk_widget_show(window_);
    return true;
}

// In place of destroying it: the window's view and toplevel wait, hidden
// and cut off from this window, for the pool's next window. Only a view
// whose process still runs as the pool's, so a window that ran out of time
// or lost its process goes for good.
bool GtkWin::park_pool_view() {
    if (options_.process_pool.empty() || options_.features || menu_bar_ || process_ended_) return false;
    if (!shell_.pool_wants_spare(options_.process_pool, pool_generation_)) return false;
    auto keep = shared_from_this();  // forgetting the label may drop the last other reference
    for (const auto& [instance, id] : handlers_) g_signal_handler_disconnect(instance, id);
    handlers_.clear();
    for (const Waiting& waiting : std::exchange(waiting_, {})) {
        webkit_policy_decision_ignore(waiting.decision);
        g_object_unref(waiting.decision);
    }
    gtk_widget_hide(window_);
    shell_.keep_pool_spare(options_.process_pool, GtkShell::Spare{view_, window_, pool_generation_});
    // What the window's destroy handlers do.
    destroyed_ = true;
    shell_.forget(label());
    shell_.pool_window_gone(options_.process_pool);
    return true;
}

Result<void> GtkWin::end_web_process() {
    return run_on_main([&]() -> Result<void> {
        if (destroyed_) return fail(kWindowGone);
        // Let go of at once, so that the pool's next window never joins
        // the process while it is being ended.
        if (!options_.process_pool.empty()) shell_.end_pool(options_.process_pool);
        webkit_web_view_terminate_web_process(view_);
        return {};
    });
}

}  // namespace zavo::platform::gtk
