#pragma once
// The webview application shell: labelled native windows with web views, the
// application's own URL scheme, the page-to-native command bridge, events to
// pages, the run loop. The GTK 3 / WebKitGTK backend lives in platform/gtk/;
// nothing above this layer sees a toolkit type.
//
// Threads: the run loop runs on the main thread. Only the main thread and
// the runtime's blocking pool may call Window and Shell methods directly: off
// the main thread a request is posted to the run loop and the calling thread
// blocks until it is answered. A coroutine must not block its runtime worker
// so; it co_awaits platform::on_main_loop (platform/main_loop.h) with the
// calls instead, and resumes on its own executor with their answer.
// Shell::post, emit and exit only post, and window and windows only look up:
// none of them waits, so any thread may call them.
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace zavo::platform {

class Window;
using WindowPtr = std::shared_ptr<Window>;

// What a page asks for when it opens a pop-up. `related` ties the new web view
// to the page that opened it, so the page keeps its reference to the pop-up.
struct WindowFeatures {
    std::optional<int> x, y;
    std::optional<int> width, height;
    void* related = nullptr;  // backend handle of the opening web view
};

enum class Navigation { Allow, Deny };

// A navigation rule answers for the navigations of a window's top frame (and
// of its sub-frames too while the window has no `top_frame_allow`). It may
// be asked after the load has been stopped: a Deny then only runs what the
// rule does besides (the system browser, say).
using NavigationRule = std::function<Navigation(const std::string& url)>;
// A new-window rule answers with the window that takes the pop-up, or null
// to deny it.
using NewWindowRule = std::function<WindowPtr(const std::string& url, const WindowFeatures&)>;

struct Size {
    double width = 0;
    double height = 0;
};

struct Point {
    int x = 0;
    int y = 0;
};

// Menus: the application menu (a menu bar) and the tray icon's menu.
enum class StandardItem { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
    std::string id;  // reaches the menu handler
    std::string text;
    std::string shortcut;  // "CmdOrCtrl+R", "Ctrl+Cmd+F", ... or empty
    bool separator = false;
    StandardItem standard = StandardItem::None;  // the platform's own item, text and shortcut

    static MenuEntry item(std::string id, std::string text, std::string shortcut = "") {
        return MenuEntry{std::move(id), std::move(text), std::move(shortcut), false, StandardItem::None};
    }
    static MenuEntry line() { return MenuEntry{"", "", "", true, StandardItem::None}; }
    static MenuEntry builtin(StandardItem which) { return MenuEntry{"", "", "", false, which}; }
};

struct Submenu {
    std::string title;
    std::vector<MenuEntry> entries;
};

using MenuHandler = std::function<void(const std::string& id)>;

struct WindowOptions {
    std::string label;
    std::string url;  // first page; "about:blank" allowed
    std::optional<std::string> title;
    std::optional<Size> inner_size;  // logical pixels
    std::optional<Size> min_inner_size;
    std::optional<Point> position;  // outer position, taken before the window first shows
    bool dark_theme = false;
    std::optional<std::uint32_t> background;  // 0xRRGGBB, opaque
    bool visible = true;
    bool centered = false;
    bool menu_bar = false;              // shows the application menu
    bool background_throttling = true;  // false keeps timers at full rate while hidden
    bool hardware_acceleration = true;  // false: software rendering (receipt views)
    // A window that is never shown still gets its inner size: its view is
    // realized hidden, so pages lay out at that size (a never-realized view
    // has none).
    bool realize_hidden = false;
    // Windows that name the same pool share one web process of their own,
    // apart from every other window's: a page elsewhere can neither stall
    // them nor reach them. A hidden view of the shell keeps the process warm
    // between them. Empty: the window's own process (a pop-up: its opener's).
    std::string process_pool;
    // Once this window's first page has loaded, the shell starts the web
    // process of this pool, so that start-up is not slowed and the pool's
    // first window finds it warm. Empty: none.
    std::string warm_pool_after_load;
    // Pool windows: the web process of the window's page ended (crashed,
    // killed, or ended through end_web_process()). Main thread.
    std::function<void()> on_process_gone;
    // Undoes the screen's font DPI scaling (zoom 96 / DPI), so that a page
    // lays out and draws the same on every machine.
    bool zoom_to_96_dpi = false;
    std::string init_script;       // runs at document start in the top frame
    std::string browser_args;      // web-view argument text given to every window
    NavigationRule on_navigation;  // empty: allow everything
    // Prefixes of URL texts that on_navigation allows. Given, the rule is
    // kept to the top frame and sub-frames load as their page's own policy
    // allows: top-frame loads of these prefixes go ahead unasked, and any
    // other top-frame load is stopped before it is sent (so one the rule
    // would allow but no prefix covers does not load).
    std::vector<std::string> top_frame_allow;
    NewWindowRule on_new_window;  // empty: the web view's default
    // A load of the top frame that failed for want of the server (network,
    // name, TLS), not one cancelled or refused; set, it stands in for the
    // web view's own error page.
    std::function<void(const std::string& url)> on_load_failed;
    std::optional<WindowFeatures> features;  // for pop-ups: what the request asked for
    // When the view's web process ends (a crash, the out-of-memory killer),
    // the window loads its page again, logged as a warning: the page it
    // showed, or its first page when that page cannot be had. Without it the
    // window keeps the dead page's last picture.
    bool reload_when_web_process_ends = false;
};

struct WindowGeometry {
    int x = 0, y = 0;           // outer position
    int width = 0, height = 0;  // inner size, logical pixels
    double scale = 1;
    bool maximized = false, fullscreen = false, visible = false, decorated = true;
};

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;

    // The web view's current URL; fails when the view is gone.
    virtual Result<std::string> url() const = 0;
    virtual Result<void> navigate(const std::string& url) = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<bool> is_fullscreen() const = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<WindowGeometry> geometry() const = 0;
    virtual Result<void> set_geometry(const WindowGeometry& g) = 0;
    // Destroys the window without a close request.
    virtual Result<void> destroy() = 0;
    // Ends the web process of the window's page at once, whatever it is
    // doing, and with it every page that shares that process.
    virtual Result<void> end_web_process() = 0;
    // Runs a script in the page's main world and does not wait for it.
    virtual Result<void> eval(const std::string& script) = 0;
    // Whether a close request of this window may go ahead; false keeps it open.
    virtual void on_close_requested(std::function<bool()> handler) = 0;
    virtual bool destroyed() const = 0;
};

// The platform's text for a web view or a call without a page URL.
inline constexpr std::string_view kNoPageUrl = "The web view has no URL yet";

// One page call through the command bridge, as the dispatcher receives it.
struct Call {
    std::string command;
    WindowPtr window;
    // The URL of the document that sent the call, as that document had it
    // when it sent the call; empty when unknown. Judge the caller by this,
    // never by the window's current URL: a navigation may already have put
    // another document in the sender's place.
    std::string page_url;
    nlohmann::json args;  // always an object
    // The argument that ShellConfig::byte_arrays names for this command, read
    // straight from the message as bytes and left out of `args`; absent when
    // the command has none or the array was not all integers 0 to 255 (then
    // it stays in `args`, for the command's reader to refuse).
    std::optional<std::vector<std::uint8_t>> bytes;
    // Answers the page exactly once, from any thread: a value resolves the
    // page's promise, an error text rejects it with that text. Object members
    // keep the order they were inserted in.
    std::function<void(Result<nlohmann::ordered_json>)> respond;
};

// Decides whether a page may call a command at all (the permission table);
// `page_url` is the URL of the document that sent the call.
using PermissionCheck =
    std::function<bool(const std::string& command, const std::string& label, const std::string& page_url)>;
// Starts a permitted call; answers false when it does not know the command.
using Dispatcher = std::function<bool(Call&&)>;

struct SchemeResponse {
    int status = 200;
    std::string mime;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};
// Serves a request of the application's own scheme by URL path (still
// percent-encoded, without the query).
using SchemeHandler = std::function<SchemeResponse(const std::string& path)>;

struct Monitor {
    int work_width = 0, work_height = 0;  // physical pixels
    double scale = 1;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A web process shared by the windows that name the pool. The web engine
// keeps some memory of every page it has shown, so the shell replaces the
// process by a fresh one, between windows (none of the pool open), once it
// has grown past a bound.
struct ProcessPool {
    std::string name;
    // Its proportional set size, in KiB; 0: no bound.
    std::uint64_t recycle_above_kib = 0;
    // Windows it has hosted, for when its size cannot be read; 0: no bound.
    std::uint32_t recycle_after_windows = 0;
};

struct ShellConfig {
    std::string scheme;           // "zavo"
    std::string local_host;       // "localhost"
    std::string window_icon_png;  // default window icon, PNG bytes (may be empty)
    SchemeHandler serve;
    PermissionCheck permitted;
    Dispatcher dispatch;
    // Where the backend may keep what it builds once and reuses (the web
    // view's compiled content rules); empty: nowhere.
    std::string cache_dir;
    // Test builds: certificates (PEM file) trusted for these hosts besides
    // the system's roots.
    std::string extra_ca_path;
    std::vector<std::string> extra_ca_hosts;
    // (command, argument): a top-level argument of a command that may hold
    // millions of small integers, read by a fast path into Call::bytes.
    std::vector<std::pair<std::string, std::string>> byte_arrays;
    // The web-process pools that windows may name, and when each process is
    // replaced by a fresh one.
    std::vector<ProcessPool> process_pools;
    // Windows (by label) whose documents may send such an argument's bytes
    // ahead of the call as a request body, and take a command's answer as a
    // response body; others are refused.
    std::function<bool(const std::string& label)> byte_senders;
};

enum class RunEvent { Ready, Exit, Reopen };

class Shell {
public:
    virtual ~Shell() = default;

    // Runs the loop on the calling (main) thread until exit; returns the exit
    // status. `on_event` sees Ready once, Reopen on activation, Exit last.
    // SIGTERM, SIGINT and SIGHUP (logout, shutdown, Ctrl+C) end the loop as
    // exit(0) does, through the same Exit event.
    virtual int run(std::function<void(RunEvent)> on_event) = 0;

    virtual Result<WindowPtr> create_window(WindowOptions options) = 0;
    virtual WindowPtr window(const std::string& label) const = 0;
    virtual std::vector<WindowPtr> windows() const = 0;

    // Sends an event to every page of every window that listens for it.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // The application menu, shown as the menu bar of windows that ask for it.
    virtual Result<void> set_menu(std::vector<Submenu> menus, MenuHandler on_item) = 0;
    // The tray icon with its menu; a click opens the menu.
    virtual Result<void> set_tray(const std::string& tooltip, std::vector<MenuEntry> entries, MenuHandler on_item) = 0;

    virtual std::optional<Monitor> primary_monitor() const = 0;
    // The connected monitors' areas, logical pixels.
    virtual std::vector<Rect> monitor_areas() const = 0;

    // Ends the run loop with this status once the current work is done.
    virtual void exit(int status) = 0;
    // Asks for the program to start itself again after exit.
    virtual void request_restart() = 0;
    virtual bool restart_requested() const = 0;

    // Runs `fn` on the main thread later; safe from any thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
};

// Creates the shell on the calling thread, which becomes the main thread.
// Fails when no display can be opened.
Result<std::unique_ptr<Shell>> create_shell(ShellConfig config);

}  // namespace zavo::platform
