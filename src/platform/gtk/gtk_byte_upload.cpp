// The "ipc" scheme's byte path, both ways. The sender is judged before a
// byte of the body is read: the view must be a window that may use the
// path, the request must carry the token of the document committed in it
// now, and the permission table must let that document call the command.
// Bytes sent ahead ("/bytes", POST) are then read without blocking the main
// loop, never past the bridge's limit. A command's answer taken as a body
// ("/answer", GET) is written as text on the blocking pool and handed to
// the web engine as bytes, which it passes on in pieces: a large answer
// never sits on the main loop as a message reply, which the engine would
// convert there in one go.
#include "platform/gtk/gtk_byte_upload.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/async/runtime.h"
#include "platform/bridge/message.h"
#include "platform/bridge/one_use_store.h"
#include "platform/gtk/call_log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/ipc_scripts.h"
#include "platform/gtk/main_thread.h"

namespace zavo::platform::gtk {
namespace {

// The local gate's answer to a window that may not use the path.
constexpr std::string_view kForbidden = "Forbidden";
constexpr std::string_view kStaleDocument = "The page that made this call is no longer shown";
constexpr std::string_view kUnknownBytes = "The bytes this call names were not sent, were used, or expired";
constexpr std::string_view kUnreadBody = "The bytes could not be read";
constexpr std::string_view kBusy = "Other bytes are still being read";
constexpr std::string_view kAnswersBusy = "Other answers are still being written";
// Where a command's answer is taken as a body; any other path sends bytes.
constexpr std::string_view kAnswerPath = "/answer";
// Bodies read at once, each in a buffer of the bridge's limit at most.
constexpr int kMaxReading = 2;
int g_reading = 0;  // main thread
// One byte past the limit is room enough to tell an oversized body.
constexpr std::size_t kRoom = bridge::kMaxMessageBytes + 1;

// A receipt's bytes are used within its render's time; one entry per
// document and a few documents at most.
bridge::OneUseStore& store() {
    static bridge::OneUseStore kept(std::chrono::seconds(30), 4);
    return kept;
}

std::string owner_key(const std::string& label, const std::string& token) { return label + '\n' + token; }

// Answers with `text` as a JSON body, taken over without a copy.
void answer_text(WebKitURISchemeRequest* request, std::string text) {
    auto* body = new std::string(std::move(text));
    GInputStream* stream = g_memory_input_stream_new_from_data(body->data(), gssize(body->size()), nullptr);
    g_object_set_data_full(G_OBJECT(stream), "zavo-body", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(body->size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", "application/json");
    // Only the isolated relay holds a token; any origin may read a refusal.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void answer(WebKitURISchemeRequest* request, const nlohmann::json& reply) {
    answer_text(request, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void refuse(WebKitURISchemeRequest* request, std::string_view text) { answer(request, nlohmann::json{{"err", text}}); }

std::shared_ptr<GtkWin> window_of(const GtkShell& shell, WebKitWebView* view) {
    if (!view) return nullptr;
    for (const auto& window : shell.windows()) {
        auto gtk_window = std::static_pointer_cast<GtkWin>(window);
        if (gtk_window->view() == view) return gtk_window;
    }
    return nullptr;
}

std::string query_value(GHashTable* params, const char* name) {
    const auto* value = params ? static_cast<const char*>(g_hash_table_lookup(params, name)) : nullptr;
    return value ? value : "";
}

bool names_byte_array(const ShellConfig& config, const std::string& command) {
    for (const auto& [name, key] : config.byte_arrays)
        if (name == command) return true;
    return false;
}

std::string not_allowed(const std::string& command, const GtkWin& window) {
    return fmt::format("command {} not allowed for window `{}` on this page", command, window.label());
}

// One body being read; owns its references until it answers.
struct Upload {
    Upload(WebKitURISchemeRequest* request, GInputStream* body, std::weak_ptr<GtkWin> window, std::string token)
        : request(request), body(body), window(std::move(window)), token(std::move(token)) {
        ++g_reading;
    }
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload() {
        --g_reading;
        g_object_unref(body);
        g_object_unref(request);
    }

    WebKitURISchemeRequest* request;
    GInputStream* body;
    std::weak_ptr<GtkWin> window;
    std::string token;
    // Room for the largest body, left uninitialised: the pages that no read
    // reaches are never touched, and a body is read in a few large pieces.
    std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRoom);
    std::size_t size = 0;
};

void finish_upload(std::unique_ptr<Upload> upload) {
    auto window = upload->window.lock();
    // The document that sent the bytes must still be the window's.
    if (!window || window->destroyed() || window->byte_token() != upload->token) {
        refuse(upload->request, kStaleDocument);
        return;
    }
    std::vector<std::uint8_t> bytes(upload->buffer.get(), upload->buffer.get() + upload->size);
    upload->buffer.reset();
    std::string id = store().put(owner_key(window->label(), upload->token), std::move(bytes));
    answer(upload->request, nlohmann::json{{"ok", id}});
}

void read_more(std::unique_ptr<Upload> upload);

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Upload> upload(static_cast<Upload*>(data));
    GError* error = nullptr;
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (got < 0) {
        g_error_free(error);
        refuse(upload->request, kUnreadBody);
        return;
    }
    if (got == 0) {
        finish_upload(std::move(upload));
        return;
    }
    upload->size += gsize(got);
    read_more(std::move(upload));
}

void read_more(std::unique_ptr<Upload> upload) {
    if (upload->size > bridge::kMaxMessageBytes) {
        refuse(upload->request, bridge::kTooLarge);
        return;
    }
    auto* target = upload->buffer.get() + upload->size;
    const gsize room = kRoom - upload->size;
    GInputStream* body = upload->body;
    g_input_stream_read_async(body, target, room, G_PRIORITY_DEFAULT, nullptr, on_read, upload.release());
}

// Answers being written or handed over at once.
constexpr int kMaxAnswering = 2;
int g_answering = 0;  // main thread

// The answer to one call taken as a body. Owns its reference to the
// request, which only the main thread may touch: the last owner may be a
// worker (an asynchronous command's answer), so the end is posted there.
class BodyAnswer {
public:
    BodyAnswer(WebKitURISchemeRequest* request, std::weak_ptr<GtkWin> window, std::string token)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
          window_(std::move(window)),
          token_(std::move(token)) {
        ++g_answering;
    }
    BodyAnswer(const BodyAnswer&) = delete;
    BodyAnswer& operator=(const BodyAnswer&) = delete;
    ~BodyAnswer() {
        // A command that ended without answering still answers the page.
        if (!answered_) refuse(request_, kNoAnswer);
        g_object_unref(request_);
        --g_answering;
    }

    static std::shared_ptr<BodyAnswer> make(WebKitURISchemeRequest* request, std::weak_ptr<GtkWin> window,
                                            std::string token) {
        return {new BodyAnswer(request, std::move(window), std::move(token)), [](BodyAnswer* answer) {
                    if (on_main_thread())
                        delete answer;
                    else
                        post_to_main([answer] { delete answer; });
                }};
    }

    // Main thread. Only to the document that asked.
    void finish(std::string text) {
        answered_ = true;
        auto window = window_.lock();
        if (!window || window->destroyed() || window->byte_token() != token_)
            refuse(request_, kStaleDocument);
        else
            answer_text(request_, std::move(text));
    }

private:
    WebKitURISchemeRequest* request_;
    std::weak_ptr<GtkWin> window_;
    std::string token_;
    bool answered_ = false;
};

// {"ok": result} or {"err": text}, the shape of every answer on this path.
std::string answer_body(Result<nlohmann::ordered_json> outcome) {
    nlohmann::ordered_json message;
    if (outcome)
        message["ok"] = std::move(outcome.value());
    else
        message["err"] = outcome.error();
    return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The answer is written on the blocking pool (megabytes of text take a
// while to escape) and handed over on the main thread.
std::function<void(Result<nlohmann::ordered_json>)> body_responder(std::shared_ptr<BodyAnswer> answer) {
    return [answer = std::move(answer)](Result<nlohmann::ordered_json> outcome) {
        async::Runtime::instance().blocking_pool().post([answer, outcome = std::move(outcome)]() mutable {
            auto text = std::make_shared<std::string>(answer_body(std::move(outcome)));
            if (text->size() > bridge::kMaxMessageBytes) *text = answer_body(fail(std::string(bridge::kTooLarge)));
            post_to_main([answer, text] { answer->finish(std::move(*text)); });
        });
    };
}

// A command without arguments, called by the document that holds `token`
// (checked by the caller), its answer going back as the response's body:
// for answers that may be large (a receipt's HTML, megabytes with its
// pictures), which as a message reply the web engine would convert on the
// main thread in one go.
void serve_answer(const ShellConfig& config, WebKitURISchemeRequest* request, const std::shared_ptr<GtkWin>& window,
                  Call call, const std::string& token) {
    if (g_answering >= kMaxAnswering) {
        refuse(request, kAnswersBusy);
        return;
    }
    call.window = window;
    call.args = nlohmann::json::object();
    call.respond = body_responder(BodyAnswer::make(request, window, token));
#ifdef ZAVO_TEST_HOOKS
    call_log::record(window->label(), call.command, call.args);
#endif
    const std::string command = call.command;
    auto respond = call.respond;
    if (!config.dispatch(std::move(call))) respond(fail(fmt::format("command {} not found", command)));
}

std::size_t declared_length(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers) return 0;
    const goffset length = soup_message_headers_get_content_length(headers);
    return length > 0 ? std::size_t(length) : 0;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<GtkShell*>(data);
    const ShellConfig& config = shell.config();
    auto window = window_of(shell, webkit_uri_scheme_request_get_web_view(request));
    if (!window || !config.byte_senders || !config.byte_senders(window->label())) {
        refuse(request, kForbidden);
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_QUERY, nullptr);
    const char* query = uri ? g_uri_get_query(uri) : nullptr;
    GHashTable* params = query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr;
    const std::string command = query_value(params, "command");
    const std::string token = query_value(params, "document");
    const std::string page_url = query_value(params, "page");
    if (params) g_hash_table_unref(params);
    if (uri) g_uri_unref(uri);
    if (token.empty() || token != window->byte_token()) {
        refuse(request, kStaleDocument);
        return;
    }
    if (path == kAnswerPath) {
        // A call like any other of this document, only without arguments
        // and with another way back: the same permission table and gates.
        if (command.empty() || !config.permitted(command, window->label(), page_url)) {
            refuse(request, not_allowed(command, *window));
            return;
        }
        if (!method || std::string_view(method) != "GET") {
            refuse(request, "An answer is taken with a GET request");
            return;
        }
        Call call;
        call.command = command;
        call.page_url = page_url;
        serve_answer(config, request, window, std::move(call), token);
        return;
    }
    if (!names_byte_array(config, command) || !config.permitted(command, window->label(), page_url)) {
        refuse(request, not_allowed(command, *window));
        return;
    }
    if (!method || std::string_view(method) != "POST") {
        refuse(request, "The bytes go in the body of a POST request");
        return;
    }
    const std::size_t declared = declared_length(request);
    if (declared > bridge::kMaxMessageBytes) {
        refuse(request, bridge::kTooLarge);
        return;
    }
    if (g_reading >= kMaxReading) {
        refuse(request, kBusy);
        return;
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) body = g_memory_input_stream_new();
    auto upload = std::make_unique<Upload>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), body, window, token);
    read_more(std::move(upload));
}

}  // namespace

void register_byte_scheme(GtkShell& shell, WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, kByteScheme, serve, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kByteScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kByteScheme);
}

void forget_document_bytes(const GtkWin& window, const std::string& token) {
    if (!token.empty()) store().drop(owner_key(window.label(), token));
}

Result<void> take_sent_bytes(const ShellConfig& config, const GtkWin& window, Call& call) {
    if (!call.args.is_object() || !call.args.contains(kBytesIdKey) || !names_byte_array(config, call.command))
        return {};
    const auto& id = call.args[kBytesIdKey];
    if (!id.is_string())
        return fail(fmt::format("invalid args `{}` for command `{}`: expected a string", kBytesIdKey, call.command));
    // Either the array or the id of bytes sent ahead, never both.
    if (call.bytes) return fail(std::string(kUnknownBytes));
    auto bytes = store().take(owner_key(window.label(), window.byte_token()), id.get<std::string>());
    if (!bytes) return fail(std::string(kUnknownBytes));
    call.bytes = std::move(*bytes);
    call.args.erase(kBytesIdKey);
    return {};
}

}  // namespace zavo::platform::gtk
