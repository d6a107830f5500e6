// Native side of the command bridge: one message per page call, judged by the
// document that sent it (which must still be the window's committed one), the
// permission table before the arguments are read, then the platform's own
// commands or the dispatcher.
#include <fmt/format.h>

#include "platform/async/runtime.h"
#include "platform/bridge/message.h"
#include "platform/bridge/one_use_store.h"
#include "platform/gtk/call_log.h"
#include "platform/gtk/gtk_byte_upload.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/ipc_scripts.h"
#include "platform/gtk/main_thread.h"
#include "platform/log.h"

namespace zavo::platform::gtk {
namespace {

constexpr const char* kListen = "plugin:event|listen";
constexpr const char* kUnlisten = "plugin:event|unlisten";
constexpr const char* kWindowShow = "plugin:window|show";
constexpr std::string_view kStaleDocument = "The page that made this call is no longer shown";
constexpr const char* kPageGone = "The page that made this call is gone";
// Messages larger than this have their arguments read off the main loop.
constexpr std::size_t kReadOnMainBytes = std::size_t{1024} * 1024;

// Holds the page's pending call and answers it exactly once, on the main
// thread. A call whose body ended without answering (a failed task) is
// answered with an error rather than left pending forever.
//
// Nothing of the script engine is kept here: a context or value held past
// the message callback outlives the engine's own (which WebKit drops after a
// few idle seconds) and brings the engine down when it is released. The
// answer goes out as text through the reply's error channel, which needs no
// context; the relay script tells answers from channel errors.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, std::weak_ptr<GtkWin> window,
                 std::shared_ptr<bridge::CallBudget> budget, std::size_t bytes, nlohmann::json id)
        : reply_(webkit_script_message_reply_ref(reply)),
          window_(std::move(window)),
          budget_(std::move(budget)),
          bytes_(bytes),
          id_(std::move(id)) {}

    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (!answered_) answer(fail(std::string(kNoAnswer)));
        webkit_script_message_reply_unref(reply_);
    }

    void answer(Result<nlohmann::ordered_json> outcome) {
        if (answered_) return;
        answered_ = true;
        budget_->give_back(bytes_);
        auto window = window_.lock();
        if (!window || window->destroyed()) {
            // Nobody waits for it: the short text only completes the reply.
            webkit_script_message_reply_return_error_message(reply_, kPageGone);
            return;
        }
        nlohmann::ordered_json message{{"id", id_}};
        if (outcome)
            message["ok"] = std::move(outcome.value());
        else
            message["err"] = outcome.error();
        std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        webkit_script_message_reply_return_error_message(reply_, text.c_str());
    }

private:
    WebKitScriptMessageReply* reply_;
    std::weak_ptr<GtkWin> window_;
    std::shared_ptr<bridge::CallBudget> budget_;
    std::size_t bytes_;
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

std::size_t message_units(JSCValue* message) {
    if (!jsc_value_is_string(message)) return 0;
    JSCValue* length_of = jsc_context_evaluate(jsc_value_get_context(message), "(text) => text.length", -1);
    JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, message, G_TYPE_NONE);
    const double units = jsc_value_is_number(length) ? jsc_value_to_double(length) : 0;
    g_object_unref(length);
    g_object_unref(length_of);
    return units > 0 ? std::size_t(units) : 0;
}

MessageText copy_message(JSCValue* message) {
    return MessageText(jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr);
}

void GtkWin::begin_document() {
    // Tokens are never reused, in any window: a call that carries an old one
    // cannot be taken for a call of the document committed now.
    static std::uint64_t last_token = 0;
    document_ = ++last_token;
    // A new page starts with nothing in flight; calls of the old one give
    // back to the old page's budget.
    budget_ = std::make_shared<bridge::CallBudget>();
    forget_document_bytes(*this, byte_token_);
    byte_token_ = bridge::random_token();
    std::string script = bind_document_script(document_, byte_token_);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), kIpcWorld, nullptr, nullptr,
                                        nullptr, nullptr);
}

// Called inside the message callback: everything taken from the message is
// copied out before it returns.
void GtkShell::handle_message(const std::shared_ptr<GtkWin>& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    // A message too large, or from a page with too much in flight, is
    // refused before it is copied (the relay script refuses both sooner;
    // this holds without it).
    std::shared_ptr<bridge::CallBudget> budget = window->budget();
    const std::size_t units = message_units(value);
    if (units > bridge::kMaxMessageBytes) {
        webkit_script_message_reply_return_error_message(reply, std::string(bridge::kTooLarge).c_str());
        return;
    }
    if (std::string_view refused = budget->refusal(units); !refused.empty()) {
        webkit_script_message_reply_return_error_message(reply, std::string(refused).c_str());
        return;
    }
    handle_copied_message(window, copy_message(value), reply);
}

void GtkShell::handle_copied_message(const std::shared_ptr<GtkWin>& window, MessageText copied,
                                     WebKitScriptMessageReply* reply) {
    std::shared_ptr<bridge::CallBudget> budget = window->budget();
    const std::string_view text = copied ? std::string_view(copied.get()) : std::string_view();
    // Its bytes, now known, before anything of it is parsed.
    if (std::string_view refused = budget->take(text.size()); !refused.empty()) {
        webkit_script_message_reply_return_error_message(reply, std::string(refused).c_str());
        return;
    }
    auto respond =
        make_responder(std::make_shared<PendingReply>(reply, window, budget, text.size(), bridge::message_id(text)));
    auto admitted = admit_call(window, text);
    if (!admitted) {
        respond(fail(admitted.error()));
        return;
    }
    if (text.size() <= kReadOnMainBytes) {
        auto args = read_arguments(config_.byte_arrays, admitted.value().request);
        copied.reset();
        start_call(window, std::move(admitted.value()), std::move(args), std::move(respond), MessageSize::Small);
        return;
    }
    // A large message's arguments are read on the blocking pool, so that a
    // page's large calls, as many as its budget holds, do not keep the main
    // loop (and every other window) waiting. Everything up to the permission
    // check was done here, in the order of the call.
    auto text_holder = std::make_shared<MessageText>(std::move(copied));
    async::Runtime::instance().blocking_pool().post(
        [this, weak = std::weak_ptr<GtkWin>(window), admitted = std::move(admitted.value()),
         byte_arrays = config_.byte_arrays, text_holder = std::move(text_holder),
         respond = std::move(respond)]() mutable {
            auto args = read_arguments(byte_arrays, admitted.request);
            admitted.request.args = {};
            text_holder.reset();
            post_to_main([this, weak = std::move(weak), admitted = std::move(admitted), args = std::move(args),
                          respond = std::move(respond)]() mutable {
                auto window = weak.lock();
                if (!window || window->destroyed()) return;  // its reply is dropped quietly
                start_call(window, std::move(admitted), std::move(args), std::move(respond), MessageSize::Large);
            });
        });
}

// The size, the command name, the sender (the document committed in the
// window now) and the permission table for that document's URL; the
// arguments only after these, so that a refused call never costs their
// parse. Main thread.
Result<GtkShell::Admitted> GtkShell::admit_call(const std::shared_ptr<GtkWin>& window, std::string_view message) const {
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
    return Admitted{std::move(request), std::move(page_url)};
}

// The arguments; on any thread.
Result<bridge::ArgsWithBytes> GtkShell::read_arguments(const ByteArrays& byte_arrays, const bridge::Request& request) {
    for (const auto& [command, key] : byte_arrays) {
        if (command == request.command) return bridge::read_args_with_bytes(request, key);
    }
    return bridge::ArgsWithBytes{ZAVO_TRY(bridge::read_args(request)), std::nullopt};
}

// Main thread: the call goes to the platform's own commands or the dispatcher.
void GtkShell::start_call(const std::shared_ptr<GtkWin>& window, Admitted admitted, Result<bridge::ArgsWithBytes> args,
                          Responder respond, MessageSize size) {
    if (!args) {
        respond(fail(args.error()));
        return;
    }
    Call call;
    call.command = std::move(admitted.request.command);
    call.window = window;
    call.page_url = std::move(admitted.page_url);
    call.args = args.value().args.is_object() ? std::move(args.value().args) : nlohmann::json::object();
    call.bytes = std::move(args.value().bytes);
    call.respond = std::move(respond);
    // Bytes the document sent ahead of the call stand in for its array.
    if (auto taken = take_sent_bytes(config_, *window, call); !taken) {
        call.respond(fail(taken.error()));
        return;
    }
#ifdef ZAVO_TEST_HOOKS
    call_log::record(window->label(), call.command, call.args);
#endif
    if (call.command.rfind("plugin:", 0) == 0) {
        serve_platform_command(std::move(call));
        return;
    }
    std::string command = call.command;
    auto answer = call.respond;
    if (!dispatch(call)) answer(fail(fmt::format("command {} not found", command)));
    // Large arguments (millions of values) take a while to free: not here.
    if (size == MessageSize::Large)
        async::Runtime::instance().blocking_pool().post(
            [args = std::move(call.args), bytes = std::move(call.bytes)]() mutable {
                args = nullptr;
                bytes.reset();
            });
}

// The dispatcher reads the call and takes its responder; the arguments stay
// with the caller.
bool GtkShell::dispatch(Call& call) { return config_.dispatch(std::move(call)); }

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
        auto added = window->add_listener(args["event"].get<std::string>());
        call.respond(added ? Result<nlohmann::ordered_json>(nlohmann::ordered_json(added.value()))
                           : Result<nlohmann::ordered_json>(fail(added.error())));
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
