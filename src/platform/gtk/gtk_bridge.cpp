// Native side of the command bridge: one message per page call, judged by the
// document that sent it (which must still be the window's committed one), the
// permission table before the arguments are read, then the platform's own
// commands or the dispatcher.
#include <fmt/format.h>

#include "platform/bridge_message.h"
#include "platform/gtk/call_log.h"
#include "platform/gtk/gtk_byte_upload.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/ipc_scripts.h"
#include "platform/gtk/main_thread.h"
#include "platform/log.h"
#include "platform/one_use_store.h"

namespace zavo::platform::gtk {
namespace {

constexpr const char* kListen = "plugin:event|listen";
constexpr const char* kUnlisten = "plugin:event|unlisten";
constexpr const char* kWindowShow = "plugin:window|show";
constexpr std::string_view kStaleDocument = "The page that made this call is no longer shown";

// Holds the page's pending call and answers it exactly once, on the main
// thread. A call whose body ended without answering (a failed task) is
// answered with an error rather than left pending forever.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context, nlohmann::json id)
        : reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          id_(std::move(id)) {}

    ~PendingReply() {
        if (!answered_) send_now(fail("The command ended without an answer"));
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }

    void answer(Result<nlohmann::ordered_json> outcome) {
        if (answered_) return;
        answered_ = true;
        send_now(std::move(outcome));
    }

private:
    void send_now(Result<nlohmann::ordered_json> outcome) {
        nlohmann::ordered_json message{{"id", id_}};
        if (outcome)
            message["ok"] = std::move(outcome.value());
        else
            message["err"] = outcome.error();
        std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    nlohmann::json id_;
    bool answered_ = false;
};

std::function<void(Result<nlohmann::ordered_json>)> make_responder(std::shared_ptr<PendingReply> pending) {
    // The last copy of the responder may die on a worker thread: release the
    // pending reply on the main thread, where WebKit objects live.
    struct Holder {
        std::shared_ptr<PendingReply> pending;
        ~Holder() {
            if (!pending) return;
            if (on_main_thread()) return;
            post_to_main([p = std::move(pending)]() mutable { p.reset(); });
        }
    };
    auto holder = std::make_shared<Holder>(Holder{std::move(pending)});
    return [holder](Result<nlohmann::ordered_json> outcome) {
        if (on_main_thread()) {
            holder->pending->answer(std::move(outcome));
            return;
        }
        post_to_main([holder, outcome = std::move(outcome)]() mutable { holder->pending->answer(std::move(outcome)); });
    };
}

void note_refusal([[maybe_unused]] const GtkWin& window, [[maybe_unused]] const std::string& command,
                  [[maybe_unused]] const std::string& page_url, [[maybe_unused]] const char* reason) {
#ifdef ZAVO_TEST_HOOKS
    call_log::refuse(window.label(), command, page_url, reason);
#endif
}

}  // namespace

void GtkWin::begin_document() {
    // Tokens are never reused, in any window: a call that carries an old one
    // cannot be taken for a call of the document committed now.
    static std::uint64_t last_token = 0;
    document_ = ++last_token;
    forget_document_bytes(*this, byte_token_);
    byte_token_ = random_token();
    std::string script = bind_document_script(document_, byte_token_);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), kIpcWorld, nullptr, nullptr,
                                        nullptr, nullptr);
}

void GtkShell::handle_message(const std::shared_ptr<GtkWin>& window, std::string_view text,
                              WebKitScriptMessageReply* reply, JSCContext* context) {
    auto respond = make_responder(std::make_shared<PendingReply>(reply, context, bridge::message_id(text)));
    auto read = read_call(window, text);
    if (!read) {
        respond(fail(read.error()));
        return;
    }
    Call call = std::move(read.value());
    call.respond = respond;
#ifdef ZAVO_TEST_HOOKS
    call_log::record(window->label(), call.command, call.args);
#endif
    if (call.command.rfind("plugin:", 0) == 0) {
        serve_platform_command(std::move(call));
        return;
    }
    std::string command = call.command;
    if (!config_.dispatch(std::move(call))) respond(fail(fmt::format("command {} not found", command)));
}

// 1. The size, 2. the command name, 3. the sender: the document committed
// in the window now, 4. the permission table for that document's URL, and
// only then 5. the arguments, so that a refused call never costs their parse.
Result<Call> GtkShell::read_call(const std::shared_ptr<GtkWin>& window, std::string_view message) const {
    auto envelope = ZAVO_TRY(bridge::read_envelope(message));
    auto request = ZAVO_TRY(bridge::read_request(envelope.request));
    std::string page_url(envelope.page_url);
    if (envelope.document != window->document()) {
        note_refusal(*window, request.command, page_url, "stale");
        return fail(std::string(kStaleDocument));
    }
    if (!config_.permitted(request.command, window->label(), page_url)) {
        note_refusal(*window, request.command, page_url, "permission");
        return fail(
            fmt::format("command {} not allowed for window `{}` on this page", request.command, window->label()));
    }
    auto args = ZAVO_TRY(read_arguments(request));
    Call call;
    call.command = std::move(request.command);
    call.window = window;
    call.page_url = std::move(page_url);
    call.args = args.args.is_object() ? std::move(args.args) : nlohmann::json::object();
    call.bytes = std::move(args.bytes);
    ZAVO_TRY(take_sent_bytes(config_, *window, call));
    return call;
}

Result<bridge::ArgsWithBytes> GtkShell::read_arguments(const bridge::Request& request) const {
    for (const auto& [command, key] : config_.byte_arrays) {
        if (command == request.command) return bridge::read_args_with_bytes(request, key);
    }
    return bridge::ArgsWithBytes{ZAVO_TRY(bridge::read_args(request)), std::nullopt};
}

// The few platform commands that pages may use: event listeners and showing
// their own window.
void GtkShell::serve_platform_command(Call&& call) {
    auto window = std::static_pointer_cast<GtkWin>(call.window);
    const auto& args = call.args;
    if (call.command == kListen) {
        if (!args.contains("event") || !args["event"].is_string()) {
            call.respond(fail("invalid args `event` for command `listen`: expected a string"));
            return;
        }
        call.respond(nlohmann::ordered_json(window->add_listener(args["event"].get<std::string>())));
    } else if (call.command == kUnlisten) {
        if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
            call.respond(fail("invalid args `eventId` for command `unlisten`: expected an unsigned integer"));
            return;
        }
        window->remove_listener(args["eventId"].get<std::uint64_t>());
        call.respond(nlohmann::ordered_json());
    } else if (call.command == kWindowShow) {
        auto shown = window->show();
        call.respond(shown ? Result<nlohmann::ordered_json>(nlohmann::ordered_json())
                           : Result<nlohmann::ordered_json>(fail(shown.error())));
    } else {
        call.respond(fail(fmt::format("command {} not found", call.command)));
    }
}

}  // namespace zavo::platform::gtk
