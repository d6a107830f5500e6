/* The floor that bench/startup.py holds the application against: the least a
 * GTK 3 + WebKitGTK program does to show our start page. One maximized window
 * with one web view, the built pages served from a folder under the same
 * scheme and content security policy, and a command bridge that answers the
 * four commands the start page sends with fixed values, so the page draws the
 * same content as in the application.
 *
 *   startup_peer --root DIR --csp TEXT [--probe FILE] [--hardware-acceleration never]
 *
 * With "never" it paints in software the way the application does where it
 * finds no GPU: the views' policy NEVER, and no GL in this process.
 *
 * Prints "loaded <ms>" (CLOCK_BOOTTIME, at load-finished) and, when the probe
 * script reports, "drawn <ms>" (the page's clock, milliseconds since the
 * Unix epoch), one line each, and runs until it is killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char *root_dir;
static const char *csp;

/* The page-world invoke of the application's bridge, without its isolated
 * relay: one message handler with reply in the page's own world. */
static const char bridge_script[] =
    "(() => {"
    "  const ipc = window.webkit.messageHandlers.ipc;"
    "  const invoke = (cmd, args = {}) => ipc.postMessage(JSON.stringify({ cmd, args })).then((text) => {"
    "    const reply = JSON.parse(text);"
    "    if ('err' in reply) throw reply.err;"
    "    return reply.ok;"
    "  });"
    "  Object.defineProperty(window, '__ZAVO_IPC__', { value: Object.freeze({ invoke }) });"
    "})();";

/* What the application answers on a fresh home, CRM down. */
static const struct {
    const char *command;
    const char *reply;
} answers[] = {
    {"get_config",
     "{\"ok\":{\"printerHost\":\"\",\"printerPort\":9100,\"printerWidthMm\":80,\"printerName\":\"\","
     "\"printerRaw\":false,\"copies\":1,\"kitchen\":{\"enabled\":false,\"printerHost\":\"\","
     "\"printerPort\":9100,\"printerWidthMm\":80,\"printerName\":\"\",\"printerRaw\":false,\"copies\":1},"
     "\"autoPrint\":false,\"autoPrintReceipt\":false,\"autoPrintSince\":0,\"locale\":\"ru\","
     "\"autostart\":false,\"closeToTray\":false}}"},
    {"get_app_version", "{\"ok\":\"1.0.112\"}"},
    {"is_fullscreen", "{\"ok\":false}"},
    {"open_crm", "{\"err\":\"CRM is temporarily unavailable\"}"},
};

static double boottime_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (double)now.tv_sec * 1000.0 + (double)now.tv_nsec / 1e6;
}

static const char *mime_of(const char *path) {
    static const struct {
        const char *suffix, *mime;
    } types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
        {".svg", "image/svg+xml"},             {".woff2", "font/woff2"},  {".txt", "text/plain; charset=utf-8"},
    };
    size_t length = strlen(path);
    for (size_t i = 0; i < G_N_ELEMENTS(types); ++i) {
        size_t suffix = strlen(types[i].suffix);
        if (length >= suffix && strcmp(path + length - suffix, types[i].suffix) == 0) return types[i].mime;
    }
    return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
    const char *path = webkit_uri_scheme_request_get_path(request);
    if (!path || strcmp(path, "/") == 0) path = "/index.html";
    char *file = g_build_filename(root_dir, path, NULL);
    char *body = NULL;
    gsize size = 0;
    GError *error = NULL;
    if (strstr(path, "..") || !g_file_get_contents(file, &body, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error ? error : g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found"));
        g_clear_error(&error);
        g_free(file);
        return;
    }
    const char *mime = mime_of(path);
    GInputStream *stream = g_memory_input_stream_new_from_data(body, (gssize)size, g_free);
    WebKitURISchemeResponse *response = webkit_uri_scheme_response_new(stream, (gint64)size);
    webkit_uri_scheme_response_set_content_type(response, mime);
    SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime);
    if (g_str_has_suffix(path, ".html")) soup_message_headers_append(headers, "Content-Security-Policy", csp);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_free(file);
}

static gboolean on_ipc(WebKitUserContentManager *ucm, JSCValue *message, WebKitScriptMessageReply *reply,
                       gpointer unused) {
    char *text = jsc_value_to_string(message);
    const char *answer = "{\"err\":\"unknown command\"}";
    for (size_t i = 0; i < G_N_ELEMENTS(answers); ++i) {
        char *needle = g_strdup_printf("\"cmd\":\"%s\"", answers[i].command);
        if (strstr(text, needle)) answer = answers[i].reply;
        g_free(needle);
    }
    g_free(text);
    JSCValue *value = jsc_value_new_string(jsc_value_get_context(message), answer);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

static void on_drawn(WebKitUserContentManager *ucm, WebKitJavascriptResult *message, gpointer unused) {
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    printf("drawn %s\n", text);
    fflush(stdout);
    g_free(text);
}

static void on_load_changed(WebKitWebView *view, WebKitLoadEvent event, gpointer unused) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    printf("loaded %.3f\n", boottime_ms());
    fflush(stdout);
}

static void add_script(WebKitUserContentManager *ucm, const char *source) {
    WebKitUserScript *script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
}

int main(int argc, char **argv) {
    const char *probe_file = NULL;
    gboolean never = FALSE;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--root") == 0) root_dir = argv[i + 1];
        else if (strcmp(argv[i], "--csp") == 0) csp = argv[i + 1];
        else if (strcmp(argv[i], "--probe") == 0) probe_file = argv[i + 1];
        else if (strcmp(argv[i], "--hardware-acceleration") == 0) never = strcmp(argv[i + 1], "never") == 0;
    }
    if (!root_dir || !csp) {
        fprintf(stderr, "usage: %s --root DIR --csp TEXT [--probe FILE] [--hardware-acceleration never]\n", argv[0]);
        return 2;
    }
    /* Painting in software as the application does it: besides the views'
     * policy, GL stays out of this process (GTK's and WebKit's compositing). */
    if (never) {
        g_setenv("GDK_GL", "disable", FALSE);
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    }
    gtk_init(&argc, &argv);

    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "zavo", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "zavo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zavo");

    WebKitUserContentManager *ucm = webkit_user_content_manager_new();
    add_script(ucm, bridge_script);
    char *probe = NULL;
    if (probe_file) {
        if (!g_file_get_contents(probe_file, &probe, NULL, NULL)) {
            fprintf(stderr, "cannot read %s\n", probe_file);
            return 2;
        }
        add_script(ucm, probe);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), NULL);
    webkit_user_content_manager_register_script_message_handler(ucm, "bench");
    g_signal_connect(ucm, "script-message-received::bench", G_CALLBACK(on_drawn), NULL);

    WebKitSettings *settings = webkit_settings_new();
    if (never) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              ucm, "settings", settings, NULL));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);

    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "startup peer");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 850);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zavo://localhost/index.html");
    gtk_main();
    g_free(probe);
    return 0;
}
