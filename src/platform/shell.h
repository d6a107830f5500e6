#pragma once
// The webview application shell: labelled native windows with web views, the
// application's own URL scheme, the page-to-native command bridge, events to
// pages, the run loop. The GTK 3 / WebKitGTK backend lives in platform/gtk/;
// nothing above this layer sees a toolkit type.
//
// Threads: the run loop runs on the main thread. Every Window and Shell method
// may be called from any thread; off the main thread the request is posted to
// the run loop and the caller waits for its answer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// A navigation rule answers for every navigation of a window's top frame.
using NavigationRule = std::function<Navigation(const std::string& url)>;
// A new-window rule answers with the window that takes the pop-up, or null
// to deny it.
using NewWindowRule = std::function<WindowPtr(const std::string& url, const WindowFeatures&)>;

struct Size {
    double width = 0;
    double height = 0;
};

// Menus: the application menu (a menu bar) and the tray icon's menu.
enum class StandardItem { None, Undo, Redo, Cut, Copy, Paste, SelectAll };

struct MenuEntry {
    std::string id;        // reaches the menu handler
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
    std::string url;                      // first page; "about:blank" allowed
    std::optional<std::string> title;
    std::optional<Size> inner_size;       // logical pixels
    std::optional<Size> min_inner_size;
    bool dark_theme = false;
    std::optional<std::uint32_t> background;  // 0xRRGGBB, opaque
    bool visible = true;
    bool centered = false;
    bool menu_bar = false;                // shows the application menu
    bool background_throttling = true;    // false keeps timers at full rate while hidden
    bool hardware_acceleration = true;    // false: software rendering (receipt views)
    std::string init_script;              // runs at document start in the top frame
    std::string browser_args;             // web-view argument text given to every window
    NavigationRule on_navigation;         // empty: allow everything
    NewWindowRule on_new_window;          // empty: the web view's default
    std::optional<WindowFeatures> features;  // for pop-ups: what the request asked for
};

struct WindowGeometry {
    int x = 0, y = 0;          // outer position
    int width = 0, height = 0; // inner size, logical pixels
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
    // Runs a script in the page's main world and does not wait for it.
    virtual Result<void> eval(const std::string& script) = 0;
    // Whether a close request of this window may go ahead; false keeps it open.
    virtual void on_close_requested(std::function<bool()> handler) = 0;
    virtual bool destroyed() const = 0;
};

// One page call through the command bridge, as the dispatcher receives it.
struct Call {
    std::string command;
    WindowPtr window;
    nlohmann::json args;  // always an object
    // Answers the page exactly once, from any thread: a value resolves the
    // page's promise, an error text rejects it with that text. Object members
    // keep the order they were inserted in.
    std::function<void(Result<nlohmann::ordered_json>)> respond;
};

// Decides whether a page may call a command at all (the permission table).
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

struct ShellConfig {
    std::string scheme;       // "zavo"
    std::string local_host;   // "localhost"
    std::string window_icon_png;  // default window icon, PNG bytes (may be empty)
    SchemeHandler serve;
    PermissionCheck permitted;
    Dispatcher dispatch;
    // Test builds: certificates (PEM file) trusted for these hosts besides
    // the system's roots.
    std::string extra_ca_path;
    std::vector<std::string> extra_ca_hosts;
};

enum class RunEvent { Ready, Exit, Reopen };

class Shell {
public:
    virtual ~Shell() = default;

    // Runs the loop on the calling (main) thread until exit; returns the exit
    // status. `on_event` sees Ready once, Reopen on activation, Exit last.
    virtual int run(std::function<void(RunEvent)> on_event) = 0;

    virtual Result<WindowPtr> create_window(WindowOptions options) = 0;
    virtual WindowPtr window(const std::string& label) const = 0;
    virtual std::vector<WindowPtr> windows() const = 0;

    // Sends an event to every page of every window that listens for it.
    virtual void emit(const std::string& event, const nlohmann::ordered_json& payload) = 0;

    // The application menu, shown as the menu bar of windows that ask for it.
    virtual Result<void> set_menu(std::vector<Submenu> menus, MenuHandler on_item) = 0;
    // The tray icon with its menu; a click opens the menu.
    virtual Result<void> set_tray(const std::string& tooltip, std::vector<MenuEntry> entries,
                                  MenuHandler on_item) = 0;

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
