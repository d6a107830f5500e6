// Test builds only: a control socket through which end-to-end tests read the
// windows and run scripts in their pages. One JSON request per line, one JSON
// answer per line. The socket path comes from ZAVO_TEST_CONTROL.
#ifdef ZAVO_TEST_HOOKS

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/gtk/call_log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/log.h"
#include "platform/test_actions.h"

namespace zavo::platform::gtk {
namespace {

// Per-client state. It holds its own references to the socket and the line reader; the output
// stream is borrowed from the socket. It lives until a read returns no line, and then
// close_connection frees it.
struct Connection {
    GtkShell* shell;
    GSocketConnection* socket;
    GDataInputStream* input;
    GOutputStream* output;
};

// Declared ahead because handle_request and evaluate call it after answering. Requests on a
// connection are therefore handled one at a time, and the next line is read only once the previous
// answer has been written.
void read_next(Connection* connection);

// The replace handler turns invalid UTF-8 from a page or title into U+FFFD instead of throwing.
// The write is synchronous on the main thread, and its errors are ignored.
void write_line(Connection* connection, const nlohmann::json& answer) {
    std::string line = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    g_output_stream_write_all(connection->output, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// Missing url, title or load time become JSON null. The geometry fields appear only when the
// window reports a geometry, so a test must not expect "x" on every entry.
nlohmann::json describe(const std::shared_ptr<GtkWin>& window) {
    nlohmann::json entry{{"label", window->label()}};
    auto url = window->url();
    entry["url"] = url ? nlohmann::json(url.value()) : nlohmann::json();
    const char* title = gtk_window_get_title(GTK_WINDOW(window->widget()));
    entry["title"] = title ? nlohmann::json(title) : nlohmann::json();
    if (auto g = window->geometry()) {
        entry.update({{"visible", g->visible},
                      {"maximized", g->maximized},
                      {"fullscreen", g->fullscreen},
                      {"x", g->x},
                      {"y", g->y},
                      {"width", g->width},
                      {"height", g->height}});
    }
    entry["focused"] = bool(gtk_window_is_active(GTK_WINDOW(window->widget())));
    auto loaded = window->loaded_ms();
    entry["loaded_ms"] = loaded ? nlohmann::json(*loaded) : nlohmann::json();
    return entry;
}

// Wraps the test's script so that its value, or its failure as text, comes
// back as one JSON text.
std::string wrap_script(const std::string& body) {
    // The body becomes an async function body, so it may use await and return. Undefined is mapped
    // to null because JSON.stringify({ ok: undefined }) gives "{}", which would lack "ok" and be
    // reported as a failure.
    return "try { const value = await (async () => {\n" + body +
           "\n})(); return JSON.stringify({ ok: value === undefined ? null : value }); }"
           " catch (error) { return JSON.stringify({ err: String(error) }); }";
}

void evaluate(Connection* connection, const std::shared_ptr<GtkWin>& window, const std::string& body) {
    std::string script = wrap_script(body);
    webkit_web_view_call_async_javascript_function(
        window->view(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* connection = static_cast<Connection*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            nlohmann::json answer;
            if (!value) {
                answer = {{"ok", false}, {"error", error ? error->message : "script failed"}};
                if (error) g_error_free(error);
            } else {
                char* text = jsc_value_to_string(value);
                // Parsing without exceptions yields a discarded value on bad text. That value is
                // not an object, so it is answered as "bad result".
                auto parsed = nlohmann::json::parse(text ? text : "null", nullptr, false);
                if (parsed.is_object() && parsed.contains("ok"))
                    answer = {{"ok", true}, {"value", parsed["ok"]}};
                else
                    answer = {{"ok", false}, {"error", parsed.is_object() ? parsed.value("err", "") : "bad result"}};
                g_free(text);
                g_object_unref(value);
            }
            write_line(connection, answer);
            // Reading resumes only here, after the script has settled, which keeps one evaluation
            // in flight per connection.
            read_next(connection);
        },
        connection);
}

void handle_request(Connection* connection, const std::string& line) {
    // A line that is not JSON, or not an object, leaves op empty and falls through to "unknown
    // op". The window is looked up for every op, with the label defaulting to "main".
    auto request = nlohmann::json::parse(line, nullptr, false);
    std::string op = request.is_object() ? request.value("op", "") : "";
    auto window = std::static_pointer_cast<GtkWin>(
        connection->shell->window(request.is_object() ? request.value("label", "main") : "main"));
    if (op == "windows") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& w : connection->shell->windows())
            list.push_back(describe(std::static_pointer_cast<GtkWin>(w)));
        write_line(connection, {{"ok", true}, {"value", list}});
    } else if ((op == "eval" || op == "navigate") && !window) {
        write_line(connection, {{"ok", false}, {"error", "no such window"}});
    } else if (op == "eval") {
        evaluate(connection, window, request.value("script", ""));
        // Returning early matters: evaluate's callback calls read_next itself, and a second call
        // here would start two concurrent reads on the same stream.
        return;  // answers when the script has finished
    } else if (op == "navigate") {
        auto done = window->navigate(request.value("url", ""));
        write_line(connection, done ? nlohmann::json{{"ok", true}, {"value", nullptr}}
                                    : nlohmann::json{{"ok", false}, {"error", done.error()}});
    } else if (op == "menu") {
        // As if the user chose the item in the menu bar or the tray.
        connection->shell->activate_menu_item(request.value("id", ""));
        write_line(connection, {{"ok", true}, {"value", nullptr}});
    } else if (op == "pool") {
        write_line(connection, {{"ok", true}, {"value", connection->shell->describe_pool(request.value("name", ""))}});
    } else if (op == "views") {
        write_line(connection, {{"ok", true}, {"value", {{"made", connection->shell->views_made()}}}});
    } else if (op == "calls") {
        write_line(connection, {{"ok", true}, {"value", call_log::calls(request.value("label", "main"))}});
    } else if (op == "resources") {
        write_line(connection, {{"ok", true}, {"value", call_log::resources()}});
    } else if (op == "refused") {
        write_line(connection, {{"ok", true}, {"value", call_log::refused(request.value("label", "main"))}});
    } else if (op == "action") {
        auto done = test_actions::run(request.value("name", ""), request);
        write_line(connection, done ? nlohmann::json{{"ok", true}, {"value", done.value()}}
                                    : nlohmann::json{{"ok", false}, {"error", done.error()}});
    } else if (op == "clear_calls") {
        call_log::clear();
        write_line(connection, {{"ok", true}, {"value", nullptr}});
    } else {
        write_line(connection, {{"ok", false}, {"error", "unknown op"}});
    }
    // Every synchronous branch ends here, so each answered line is followed by exactly one new
    // read.
    read_next(connection);
}

void close_connection(Connection* connection) {
    g_object_unref(connection->input);
    // The output stream is not unreffed because it belongs to the socket connection, which
    // releases it with itself.
    g_object_unref(connection->socket);
    delete connection;
}

void read_next(Connection* connection) {
    g_data_input_stream_read_line_async(
        connection->input, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* connection = static_cast<Connection*>(data);
            gsize length = 0;
            // The result is null both at end of stream and on a read error, since the error is
            // discarded. Either case closes the connection. The returned line excludes its
            // newline.
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr);
            if (!line) {
                close_connection(connection);
                return;
            }
            std::string text(line, length);
            g_free(line);
            handle_request(connection, text);
        },
        connection);
}

gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    // The service drops its reference after this handler returns, so the connection takes its own
    // to keep the socket open across asynchronous reads.
    auto* connection =
        new Connection{static_cast<GtkShell*>(data), G_SOCKET_CONNECTION(g_object_ref(socket)), nullptr, nullptr};
    connection->input = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket)));
    connection->output = g_io_stream_get_output_stream(G_IO_STREAM(socket));
    read_next(connection);
    // TRUE tells the service that the connection was handled.
    return TRUE;
}

}  // namespace

const std::string& test_page_script() {
    // The file is read once, on the first call, and cached for the process. An unset or empty
    // variable, or an unreadable file, yields an empty string, and later edits to the file are not
    // seen.
    static const std::string script = [] {
        const char* path = std::getenv("ZAVO_TEST_PAGE_SCRIPT");
        char* text = nullptr;
        if (!path || !*path || !g_file_get_contents(path, &text, nullptr, nullptr)) return std::string();
        std::string copy(text);
        g_free(text);
        return copy;
    }();
    return script;
}

void start_test_control(GtkShell& shell) {
    const char* path = std::getenv("ZAVO_TEST_CONTROL");
    if (!path || !*path) return;
    // A socket file left by an earlier run would make the bind fail, so any file at the path is
    // removed first.
    unlink(path);
    GSocketService* service = g_socket_service_new();
    GSocketAddress* address = g_unix_socket_address_new(path);
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
        // A failed bind is only logged: the service is still started, but it has no address and no
        // client can reach it.
        log::error("zavo_platform::test", "test control: {}", error->message);
        g_error_free(error);
    }
    g_object_unref(address);
    // The shell is passed by address, so it must outlive the service, which is never stopped here.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &shell);
    g_socket_service_start(service);
}

}  // namespace zavo::platform::gtk

#endif  // ZAVO_TEST_HOOKS
