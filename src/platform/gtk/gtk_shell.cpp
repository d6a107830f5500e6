// The shell's run loop, window registry, asset scheme and events.
#include "platform/gtk/gtk_shell.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/gtk/glib_log.h"
#include "platform/gtk/gtk_byte_upload.h"
#include "platform/gtk/main_thread.h"
#include "platform/log.h"
#include "platform/os/terminal_signals.h"
#include "platform/rendering.h"

namespace zavo::platform::gtk {
namespace {

GtkShell* g_shell = nullptr;
constexpr std::string_view kShellTarget = "zavo_platform::shell";
constexpr std::string_view kRenderingTarget = "zavo_platform::rendering";

void finish_with(WebKitURISchemeRequest* request, const SchemeResponse& response) {
    auto* body = new std::string(response.body);
    GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), gssize(body->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "zavo-body", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, gint64(body->size()));
    webkit_uri_scheme_response_set_status(answer, guint(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", response.mime.c_str());
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
    std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (host != shell->config().local_host) {
        finish_with(request, SchemeResponse{404, "text/plain", "Not found", {}});
        return;
    }
    finish_with(request, shell->config().serve(path));
}

// Where views paint in software, neither GTK nor WebKit needs GL in this
// process; told so before they start, they skip setting up the software GL
// driver (measured: first page about 10% sooner). Both read these variables
// once; the web processes inherit them. A value the user set is kept. Only
// the runtime's idle workers run beside the main thread yet, and they do not
// read the environment.
void keep_gl_out_of_the_ui_process() {
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
}

bool choose_view_rendering() {
    RenderingChoice choice = choose_rendering(gpu_facts());
    if (choice.software)
        log::info(kRenderingTarget, "web views paint in software (hardware acceleration never): {}", choice.reason);
    else
        log::info(kRenderingTarget, "web views keep the default hardware acceleration: {}", choice.reason);
    return choice.software;
}

}  // namespace

Shell* platform_shell() { return g_shell; }

// Setting the preference makes GTK parse its whole theme again, even when
// the value does not change: so only once. A window sets it after its page
// has started loading, when the parse overlaps the web process's start-up
// instead of delaying it (set right after GTK started, it held the first
// page back by about 15 ms).
void prefer_dark_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (!dark) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
}

GtkShell::GtkShell(ShellConfig config, bool software_rendering)
    : config_(std::move(config)), software_rendering_(software_rendering) {
    g_shell = this;
    process_start_ms_ = process_start_boot_ms();
    context_ = webkit_web_context_new();
    register_scheme();
    quit_on_termination_signals();
}

GtkShell::~GtkShell() {
    for (guint source : signal_sources_) g_source_remove(source);
    {
        std::lock_guard lock(mutex_);
        windows_.clear();
    }
    for (auto& [name, pool] : pools_) {
        if (pool.spare) gtk_widget_destroy(pool.spare->window);
        if (pool.anchor) g_object_unref(pool.anchor);
        if (pool.content) g_object_unref(pool.content);
    }
    if (context_) g_object_unref(context_);
    if (extra_ca_) g_object_unref(extra_ca_);
    g_shell = nullptr;
}

void GtkShell::register_scheme() {
    webkit_web_context_register_uri_scheme(context_, config_.scheme.c_str(), serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
    register_byte_scheme(*this, context_);
}

// Test builds: the extra certificates serve the deployment's hosts as they
// are (a self-signed stub), and as CAs for the certificates they issued.
void GtkShell::trust_extra_certificates() {
    if (config_.extra_ca_path.empty()) return;
    GError* error = nullptr;
    GList* certificates = g_tls_certificate_list_new_from_file(config_.extra_ca_path.c_str(), &error);
    if (error) {
        log::warn(log::kWebViewTarget, "extra certificates: {}", error->message);
        g_error_free(error);
        return;
    }
    for (GList* item = certificates; item; item = item->next)
        for (const auto& host : config_.extra_ca_hosts)
            webkit_web_context_allow_tls_certificate_for_host(context_, G_TLS_CERTIFICATE(item->data), host.c_str());
    g_list_free_full(certificates, g_object_unref);
    extra_ca_ = g_tls_file_database_new(config_.extra_ca_path.c_str(), &error);
    if (!extra_ca_) {
        log::warn(log::kWebViewTarget, "extra certificates: {}", error->message);
        g_error_free(error);
    }
}

namespace {

std::string certificate_key(const std::string& host, GTlsCertificate* certificate) {
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    std::string key = host + '\n';
    if (der) {
        key.append(reinterpret_cast<const char*>(der->data), der->len);
        g_byte_array_unref(der);
    }
    return key;
}

}  // namespace

bool GtkShell::accept_if_issued_by_extra_ca(const std::string& url, GTlsCertificate* certificate) {
    if (!extra_ca_ || !certificate) return false;
    GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    if (host.empty()) return false;
    // The whole chain the server sent, up to one of our CAs, for this host.
    GSocketConnectable* identity = g_network_address_new(host.c_str(), 443);
    GTlsCertificateFlags problems =
        g_tls_database_verify_chain(extra_ca_, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
                                    nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    g_object_unref(identity);
    if (problems != 0) return false;
    if (!accepted_certificates_.insert(certificate_key(host, certificate)).second) return false;
    webkit_web_context_allow_tls_certificate_for_host(context_, certificate, host.c_str());
    return true;
}

// Logout, shutdown and Ctrl+C end the application as a quit does, so the
// window state is saved and the single-instance socket removed. The signals
// arrive through the main loop, where exiting is safe; the main thread
// itself blocks Ctrl+C's and the hang-up's (see create_shell), so another
// thread's handler takes them.
void GtkShell::quit_on_termination_signals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        signal_sources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                const int received = GPOINTER_TO_INT(data);
                log::info(kShellTarget, "quitting on SIG{}", sigabbrev_np(received));
                if (g_shell) g_shell->exit(0);
                return G_SOURCE_CONTINUE;
            },
            GINT_TO_POINTER(signal)));
    }
}

int GtkShell::run(std::function<void(RunEvent)> on_event) {
    set_loop_alive(true);
    post([on_event] { on_event(RunEvent::Ready); });
    // Reading certificates loads GIO's TLS backend, which nothing else in
    // this process needs: after setup has started the first page, and still
    // before any page can reach a host of the test build's stub server.
    post([this] { trust_extra_certificates(); });
#ifdef ZAVO_TEST_HOOKS
    start_test_control(*this);
#endif
    gtk_main();
    set_loop_alive(false);
    on_event(RunEvent::Exit);
    // Drain what was posted meanwhile so that waiting callers get their answer.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return exit_status_;
}

Result<WindowPtr> GtkShell::create_window(WindowOptions options) {
    return run_on_main([&]() -> Result<WindowPtr> {
        if (exiting_) return fail("The application is shutting down");
        std::string label = options.label;
        {
            std::lock_guard lock(mutex_);
            if (windows_.count(label)) return fail(fmt::format("a window with label `{}` already exists", label));
        }
        auto window = std::make_shared<GtkWin>(*this, std::move(options));
        {
            std::lock_guard lock(mutex_);
            windows_[label] = window;
        }
        if (auto built = window->build(context_); !built) {
            forget(label);
            return fail(built.error());
        }
        return WindowPtr(window);
    });
}

WindowPtr GtkShell::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
}

std::vector<WindowPtr> GtkShell::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<WindowPtr> all;
    for (const auto& [label, window] : windows_) all.push_back(window);
    return all;
}

// Called when a window is destroyed; the last one gone ends the application.
void GtkShell::forget(const std::string& label) {
    bool none_left;
    {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        none_left = windows_.empty();
    }
    if (none_left && !exiting_) exit(0);
}

void GtkShell::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    // JSON texts are valid JavaScript literals, so they can be spliced safely.
    std::string script = fmt::format("window.__ZAVO_IPC__ && window.__ZAVO_IPC__.deliver({}, {});",
                                     nlohmann::json(event).dump(), payload.dump());
    post([this, event, script] {
        for (const auto& window : windows()) {
            auto gtk_window = std::static_pointer_cast<GtkWin>(window);
            if (gtk_window->listens(event)) (void)gtk_window->eval(script);
        }
    });
}

std::optional<Monitor> GtkShell::primary_monitor() const {
    auto answer = run_on_main([&]() -> Result<Monitor> {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor) return fail("no monitor");
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        // GDK reports the work area in logical pixels; the rule works in physical ones.
        return Monitor{area.width * scale, area.height * scale, double(scale)};
    });
    if (!answer) return std::nullopt;
    return answer.value();
}

std::vector<Rect> GtkShell::monitor_areas() const {
    auto answer = run_on_main([&]() -> Result<std::vector<Rect>> {
        std::vector<Rect> areas;
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; display && i < gdk_display_get_n_monitors(display); ++i) {
            GdkRectangle area{};
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
            areas.push_back(Rect{area.x, area.y, area.width, area.height});
        }
        return areas;
    });
    return answer ? answer.value() : std::vector<Rect>{};
}

void GtkShell::exit(int status) {
    post([this, status] {
        if (exiting_) return;
        exiting_ = true;
        exit_status_ = status;
        gtk_main_quit();
    });
}

void GtkShell::post(std::function<void()> fn) { post_to_main(std::move(fn)); }

bool GtkShell::on_main_thread() const { return gtk::on_main_thread(); }

// Milliseconds since the process started (not since the shell was made), so
// start-up measurements include everything before the run loop.
double GtkShell::ms_since_start() const {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6 - process_start_ms_;
}

double GtkShell::process_start_boot_ms() {
    // Field 22 of /proc/self/stat: start time in clock ticks after boot.
    FILE* stat = std::fopen("/proc/self/stat", "r");
    if (!stat) return 0;
    char buffer[1024] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, stat);
    std::fclose(stat);
    const char* p = std::strrchr(buffer, ')');
    if (!p || n == 0) return 0;
    unsigned long long ticks = 0;
    int field = 2;
    for (const char* c = p + 1; *c && field < 22; ++c)
        if (*c == ' ') {
            ++field;
            if (field == 22) ticks = std::strtoull(c + 1, nullptr, 10);
        }
    return double(ticks) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace zavo::platform::gtk

namespace zavo::platform {

Result<std::unique_ptr<Shell>> create_shell(ShellConfig config) {
    gtk::mark_main_thread();
    // Ctrl+C in a terminal then reaches this process alone, not its web
    // processes; the runtime's threads, running already, take the signal.
    os::keep_terminal_signals_from_children();
    const bool software = gtk::choose_view_rendering();
    if (software) gtk::keep_gl_out_of_the_ui_process();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    gtk::route_glib_messages();
    return std::unique_ptr<Shell>(new gtk::GtkShell(std::move(config), software));
}

}  // namespace zavo::platform
