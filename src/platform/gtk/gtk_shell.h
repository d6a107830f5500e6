#pragma once
// GTK 3 / WebKitGTK 4.1 backend of the shell. Internal to platform/gtk.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bridge/call_budget.h"
#include "platform/bridge/message.h"
#include "platform/shell.h"

namespace zavo::platform::gtk {

class GtkShell;

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
// A page message's text, copied out of the script engine.
using MessageText = std::unique_ptr<char, GFreeText>;
// The text of a string message; null for anything else.
MessageText copy_message(JSCValue* message);
// The length of a string message in UTF-16 units, read without copying the
// text (each unit is at least one byte of the copy); 0 for anything else.
std::size_t message_units(JSCValue* message);

class GtkWin final : public Window, public std::enable_shared_from_this<GtkWin> {
public:
    GtkWin(GtkShell& shell, WindowOptions options);
    ~GtkWin() override;

    // Builds the toolkit objects; main thread only.
    Result<void> build(WebKitWebContext* context);

    const std::string& label() const override { return options_.label; }
    Result<std::string> url() const override;
    Result<void> navigate(const std::string& url) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> maximize() override;
    Result<bool> is_fullscreen() const override;
    Result<void> set_fullscreen(bool on) override;
    Result<WindowGeometry> geometry() const override;
    Result<void> set_geometry(const WindowGeometry& g) override;
    Result<void> destroy() override;
    Result<void> end_web_process() override;
    Result<void> eval(const std::string& script) override;
    void on_close_requested(std::function<bool()> handler) override;
    bool destroyed() const override { return destroyed_.load(); }

    // Main-thread accessors for the backend.
    WebKitWebView* view() const { return view_; }
    GtkWidget* widget() const { return window_; }
    const WindowOptions& options() const { return options_; }
    std::optional<double> loaded_ms() const;

    // The token of the document committed in the view, 0 before the first;
    // the command bridge refuses calls from any other. Main thread.
    std::uint64_t document() const { return document_; }
    // A document was committed: gives it a token of its own.
    void begin_document();
    // What the committed document has in flight through the bridge. Main thread.
    const std::shared_ptr<bridge::CallBudget>& budget() const { return budget_; }
    // The committed document's 128-bit token for bytes sent ahead of a call.
    const std::string& byte_token() const { return byte_token_; }

    // Events this window's page listens for (command bridge); a page may
    // hold only so many listeners, which go with the page.
    Result<std::uint64_t> add_listener(const std::string& event);
    void remove_listener(std::uint64_t id);
    bool listens(const std::string& event) const;

private:
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    gboolean decide_response(WebKitPolicyDecision* decision);
    void decide_navigation(WebKitPolicyDecision* decision, const std::string& uri, bool redirect);
    void answer_waiting();
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_ready_to_show(WebKitWebView*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer);
    static gboolean on_tls_errors(WebKitWebView*, gchar*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer);
    static void on_web_view_close(WebKitWebView*, gpointer);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);

    WebKitUserContentManager* make_content_manager();
    WebKitSettings* make_settings() const;
    // Connects a handler given a weak reference to this window, and keeps
    // its id so that a view handed on can be cut off from this window.
    void connect(gpointer instance, const char* signal, GCallback callback);
    void connect_handlers();
    // Pool windows: taking over the view of the pool's last window, and
    // leaving it to the next one in place of destroying it.
    bool reuse_pool_view();
    bool park_pool_view();
    void apply_look();
    void apply_requested_geometry();
    void place_over_opener(WebKitWebView* opener);
    WebKitWebView* process_relative();
    // Pool windows and the window that warms a pool (gtk_process_pool.cpp).
    void watch_process();
    // A pool window's content manager: its pool's, in place of `own`.
    WebKitUserContentManager* pool_content(WebKitUserContentManager* own);
    void undo_font_dpi();
    void guard_top_frame();
    bool allowed_in_top_frame(std::string_view uri) const;

    GtkShell& shell_;
    WindowOptions options_;
    GtkWidget* window_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> destroyed_{false};
    // The content rules that keep the navigation rule to the top frame.
    enum class Guard { None, Loading, On, Off };
    Guard guard_ = Guard::None;
    struct Waiting {
        WebKitPolicyDecision* decision;  // a reference of ours
        std::string uri;
        bool redirect;
    };
    std::vector<Waiting> waiting_;              // navigations asked about while the guard loads
    std::optional<std::string> last_redirect_;  // latest redirect asked about since the top frame began a load
    GdkWindowState state_ = GdkWindowState(0);
    std::function<bool()> close_handler_;
    struct KeySeen {
        guint32 time;
        guint keyval;
        guint16 keycode;
        GdkEventType type;
        bool operator==(const KeySeen&) const = default;
    };
    std::deque<KeySeen> keys_with_page_;  // keys handed to the page that may come back
    std::uint64_t document_ = 0;
    std::shared_ptr<bridge::CallBudget> budget_ = std::make_shared<bridge::CallBudget>();
    std::optional<gint64> last_recovery_;  // monotonic µs of the last reload after a web process ended
    std::string byte_token_;
    std::vector<std::pair<gpointer, gulong>> handlers_;  // on view_ and window_
    std::uint64_t pool_generation_ = 0;                  // of the pool process the view was made in
    bool process_ended_ = false;                         // the view's web process ended

    mutable std::mutex mutex_;  // guards the fields below (read by the test hook and the bridge)
    std::optional<double> loaded_ms_;
    std::map<std::uint64_t, std::string> listeners_;
    std::uint64_t next_listener_ = 1;
};

class GtkShell final : public Shell {
public:
    GtkShell(ShellConfig config, bool software_rendering);
    ~GtkShell() override;

    int run(std::function<void(RunEvent)> on_event) override;
    Result<WindowPtr> create_window(WindowOptions options) override;
    WindowPtr window(const std::string& label) const override;
    std::vector<WindowPtr> windows() const override;
    void emit(const std::string& event, const nlohmann::ordered_json& payload) override;
    Result<void> set_menu(std::vector<Submenu> menus, MenuHandler on_item) override;
    Result<void> set_tray(const std::string& tooltip, std::vector<MenuEntry> entries, MenuHandler on_item) override;
    std::optional<Monitor> primary_monitor() const override;
    std::vector<Rect> monitor_areas() const override;
    void exit(int status) override;
    void request_restart() override { restart_ = true; }
    bool restart_requested() const override { return restart_; }
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;

    // Backend internals.
    const ShellConfig& config() const { return config_; }
    WebKitWebContext* context() const { return context_; }
    // Every view paints in software where GL has no GPU behind it.
    bool software_rendering() const { return software_rendering_; }
    void forget(const std::string& label);
    void handle_message(const std::shared_ptr<GtkWin>& window, JSCValue* message, WebKitScriptMessageReply* reply);
    // The same from its size check on, for a message already copied out (no
    // larger than the bridge's bound) by a caller that had to read it to find
    // its window.
    void handle_copied_message(const std::shared_ptr<GtkWin>& window, MessageText copied,
                               WebKitScriptMessageReply* reply);
    double ms_since_start() const;
    // The menu bar for a window that shows the application menu; null when
    // no menu is set. Main thread.
    GtkWidget* build_menu_bar(GtkWin& window);
    // Test builds: whether the extra CA certificates vouch for `certificate`
    // at the host of `url`; when they do, the web views accept it for that
    // host from now on. False when it was accepted before, so a load that
    // still fails is not retried for ever.
    bool accept_if_issued_by_extra_ca(const std::string& url, GTlsCertificate* certificate);
    // Hands `done` the compiled content rule list of `rules` (JSON), later,
    // on the main thread; null when it cannot be had (logged).
    void content_filter(const std::string& rules, std::function<void(WebKitUserContentFilter*)> done);
    // Web-process pools (gtk_process_pool.cpp), main thread. The view that a
    // new window of `pool` is related to, so that it joins the pool's
    // process; the process is started when none runs. Null for no pool.
    WebKitWebView* pool_relative(const std::string& pool);
    // The content manager that every window of `pool` shares: a process
    // keeps each content manager it has served until it ends. Made by
    // `make` on first use; its messages go to the pool window whose
    // document sent them.
    WebKitUserContentManager* pool_content_manager(const std::string& pool,
                                                   const std::function<WebKitUserContentManager*()>& make);
    // Starts the pool's process ahead of its first window.
    void warm_pool(const std::string& pool);
    // Ends the pool's process; its next window starts a fresh one.
    void end_pool(const std::string& pool);
    // A view of the pool's process `generation` was told that the process
    // ended: the pool lets go of it (and of the view it kept), so that its
    // next window starts a fresh one.
    void pool_process_ended(const std::string& pool, std::uint64_t generation,
                            WebKitWebProcessTerminationReason reason);
    // A window of the pool went; with none left, a process past its bound
    // is replaced by a fresh one.
    void pool_window_gone(const std::string& pool);
    // Test builds: the pool's process id (when told apart, while it runs)
    // and the windows it has hosted.
    nlohmann::json describe_pool(const std::string& pool) const;
    // A pool window's view and toplevel, kept hidden between windows, and
    // the pool process (its generation) that the view belongs to.
    struct Spare {
        WebKitWebView* view;
        GtkWidget* window;
        std::uint64_t generation;
    };
    // Each pool process counts anew from the last.
    std::uint64_t pool_generation(const std::string& pool);
    // The spare view for a new window of `pool`, counted as one of its
    // windows; none when there is none or its process is gone.
    std::optional<Spare> take_pool_spare(const std::string& pool);
    // Whether a leaving window of the pool process `generation` may hand on
    // its view: the process still runs and no other view waits.
    bool pool_wants_spare(const std::string& pool, std::uint64_t generation);
    void keep_pool_spare(const std::string& pool, Spare spare);
    // Every web view made counts here: WebKit keeps some memory for each
    // one for good. Main thread.
    WebKitWebView* count_view(WebKitWebView* view) {
        ++views_made_;
        return view;
    }
    std::uint64_t views_made() const { return views_made_; }
    // Test builds: runs the handler of a menu item as a click would.
    void activate_menu_item(const std::string& id) {
        if (menu_handler_) menu_handler_(id);
    }

private:
    void register_scheme();
    void trust_extra_certificates();
    void quit_on_termination_signals();
    void serve_platform_command(Call&& call);
    // A call that passed every check before its arguments; `request.args`
    // views the message text.
    struct Admitted {
        bridge::Request request;
        std::string page_url;
    };
    using ByteArrays = std::vector<std::pair<std::string, std::string>>;
    using Responder = std::function<void(Result<nlohmann::ordered_json>)>;
    Result<Admitted> admit_call(const std::shared_ptr<GtkWin>& window, std::string_view message) const;
    static Result<bridge::ArgsWithBytes> read_arguments(const ByteArrays& byte_arrays, const bridge::Request& request);
    enum class MessageSize { Small, Large };
    void start_call(const std::shared_ptr<GtkWin>& window, Admitted admitted, Result<bridge::ArgsWithBytes> args,
                    Responder respond, MessageSize size);
    bool dispatch(Call& call);

    struct Pool {
        WebKitWebView* anchor = nullptr;              // hidden, never in a window; a reference of ours
        WebKitUserContentManager* content = nullptr;  // shared by its windows; a reference of ours
        std::optional<int> pid;                       // of its process, when it could be told apart
        std::uint32_t windows = 0;                    // hosted by this process so far
        std::uint32_t open = 0;                       // of them still open
        std::uint64_t generation = 0;                 // counts the processes started
        std::optional<Spare> spare;                   // a view of this process, kept for the next window
    };
    Pool* find_pool(const std::string& name);
    std::shared_ptr<GtkWin> pool_window_showing(const std::string& pool, std::uint64_t document) const;
    void start_pool_process(const std::string& name, Pool& pool);
    void end_pool_process(Pool& pool);
    void drop_pool_spare(Pool& pool);
    bool pool_past_bound(const ProcessPool& limits, const Pool& pool) const;

    ShellConfig config_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, Pool> pools_;
    GTlsDatabase* extra_ca_ = nullptr;             // test builds: the extra CA certificates
    std::set<std::string> accepted_certificates_;  // host and certificate, accepted through them
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<GtkWin>> windows_;
    std::vector<Submenu> menus_;
    MenuHandler menu_handler_;
    MenuHandler tray_handler_;
    gpointer tray_ = nullptr;
    int exit_status_ = 0;
    bool exiting_ = false;
    std::atomic<bool> restart_{false};
    std::vector<guint> signal_sources_;
    static double process_start_boot_ms();
    double process_start_ms_ = 0;
    bool software_rendering_ = false;
    std::uint64_t views_made_ = 0;
};

Shell* platform_shell();

// Asks GTK for the dark variant of the theme. Main thread.
void prefer_dark_theme();

// Test builds: the control socket that lets end-to-end tests drive windows.
void start_test_control(GtkShell& shell);
// Test builds: a script that measurements add to every page at document
// start, read once from the file ZAVO_TEST_PAGE_SCRIPT names; empty without.
const std::string& test_page_script();

}  // namespace zavo::platform::gtk
