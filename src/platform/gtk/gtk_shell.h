#pragma once
// GTK 3 / WebKitGTK 4.1 backend of the shell. Internal to platform/gtk.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/bridge_message.h"
#include "platform/shell.h"

namespace zavo::platform::gtk {

class GtkShell;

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
    // The committed document's 128-bit token for bytes sent ahead of a call.
    const std::string& byte_token() const { return byte_token_; }

    // Events this window's page listens for (command bridge).
    std::uint64_t add_listener(const std::string& event);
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

    WebKitUserContentManager* make_content_manager();
    void apply_look();
    void apply_requested_geometry();
    void place_over_opener(WebKitWebView* opener);
    WebKitWebView* process_relative() const;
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
    std::string byte_token_;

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
    void handle_message(const std::shared_ptr<GtkWin>& window, std::string_view text, WebKitScriptMessageReply* reply,
                        JSCContext* context);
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
    // Test builds: runs the handler of a menu item as a click would.
    void activate_menu_item(const std::string& id) {
        if (menu_handler_) menu_handler_(id);
    }

private:
    void register_scheme();
    void trust_extra_certificates();
    void quit_on_termination_signals();
    void serve_platform_command(Call&& call);
    Result<Call> read_call(const std::shared_ptr<GtkWin>& window, std::string_view message) const;
    Result<bridge::ArgsWithBytes> read_arguments(const bridge::Request& request) const;

    ShellConfig config_;
    WebKitWebContext* context_ = nullptr;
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
