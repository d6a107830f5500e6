// Native side of the command bridge: one JSON message per page call, the
// permission table first, then the platform's own commands or the dispatcher.
#include <cctype>

#include <fmt/format.h>

#include "platform/gtk/call_log.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"
#include "platform/log.h"

namespace zavo::platform::gtk {
namespace {

constexpr const char* kListen = "plugin:event|listen";
constexpr const char* kUnlisten = "plugin:event|unlisten";
constexpr const char* kWindowShow = "plugin:window|show";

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

// The page writes every call as {"id":N,...}. When the rest of a message
// cannot be read, the id is still taken from its start so that the page's
// call is answered (with an error) instead of waiting forever.
nlohmann::json leading_id(const std::string& text) {
    constexpr std::string_view prefix = "{\"id\":";
    if (text.compare(0, prefix.size(), prefix) != 0) return nullptr;
    std::uint64_t id = 0;
    std::size_t at = prefix.size();
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return nullptr;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && id < (1ull << 53); ++at)
        id = id * 10 + std::uint64_t(text[at] - '0');
    return id;
}

}  // namespace

void GtkShell::handle_message(const std::shared_ptr<GtkWin>& window, const std::string& text,
                              WebKitScriptMessageReply* reply, JSCContext* context) {
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    nlohmann::json id = message.is_object() && message.contains("id") ? message["id"] : leading_id(text);
    auto respond = make_responder(std::make_shared<PendingReply>(reply, context, id));
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        respond(fail("invalid command message"));
        return;
    }
    Call call;
    call.command = message["cmd"].get<std::string>();
    call.window = window;
    call.args = message.contains("args") && message["args"].is_object() ? message["args"] : nlohmann::json::object();
    call.respond = respond;

    const char* page = webkit_web_view_get_uri(window->view());
    if (!config_.permitted(call.command, window->label(), page ? page : "")) {
        respond(fail(fmt::format("command {} not allowed for window `{}` on this page", call.command,
                                 window->label())));
        return;
    }
#ifdef ZAVO_TEST_HOOKS
    call_log::record(window->label(), call.command, call.args);
#endif
    if (call.command.rfind("plugin:", 0) == 0) {
        serve_platform_command(std::move(call));
        return;
    }
    if (!config_.dispatch(std::move(call))) respond(fail(fmt::format("command {} not found", message["cmd"].get<std::string>())));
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
        call.respond(shown ? Result<nlohmann::ordered_json>(nlohmann::ordered_json()) : Result<nlohmann::ordered_json>(fail(shown.error())));
    } else {
        call.respond(fail(fmt::format("command {} not found", call.command)));
    }
}

}  // namespace zavo::platform::gtk
