// The dispatcher: known names reach their bodies, unknown ones never do, and
// a synchronous command answers before dispatch returns.
#include "lib/dispatch.h"

#include <gtest/gtest.h>

#include "deployment.h"
#include "lib/app_commands.h"
#include "platform/async/panic.h"
#include "platform/async/task.h"
#include "support/command_caller.h"
#include "support/fake_shell.h"
#include "support/fake_window.h"

namespace zavo {
namespace {

// Counts how many times respond runs and keeps the last outcome, so tests can check for exactly
// one answer.
struct Answer {
    int count = 0;
    std::optional<Result<nlohmann::ordered_json>> last;
};

// The page URL and the window URL start out equal, and tests overwrite page_url to make them
// differ. respond holds answer by reference, so answer must outlive any call to it.
platform::Call make_call(std::string command, std::string label, std::string url, Answer& answer) {
    platform::Call call;
    call.command = std::move(command);
    call.page_url = url;
    call.window = std::make_shared<testing::FakeWindow>(std::move(label), std::move(url));
    call.args = nlohmann::json::object();
    call.respond = [&answer](Result<nlohmann::ordered_json> outcome) {
        ++answer.count;
        answer.last.emplace(std::move(outcome));
    };
    return call;
}

// The dispatcher with the application's own commands.
struct AppDispatch {
    testing::FakeShell shell;
    asio::io_context io;
    // The dispatcher is built from io's executor, so io must be declared before it, since members
    // are initialised in declaration order.
    ConfigState config{{"settings.json", Config{}, ""}};
    Dispatcher dispatcher{io.get_executor()};
    AppDispatch() { dispatcher.install(app_commands(CommandContext{shell, io.get_executor()}, config)); }
    bool dispatch(platform::Call&& call) { return dispatcher.dispatch(std::move(call)); }
};

// A count of 1 right after dispatch, with io never run, shows the synchronous answer is given
// inside dispatch itself.
TEST(Dispatch, GetAppVersionAnswersAtOnceForTheCrmPageAndLocalPages) {
    AppDispatch app;
    for (const std::string& page : {std::string(deployment::kCrmRoot), std::string("zavo://localhost/index.html")}) {
        Answer answer;
        EXPECT_TRUE(app.dispatch(make_call("get_app_version", "main", page, answer)));
        ASSERT_EQ(answer.count, 1) << page;
        ASSERT_TRUE(answer.last->ok()) << page;
        EXPECT_EQ(answer.last->value(), "1.0.112");
    }
}

// The page is the CRM root, yet a window labelled "google" is still refused, so the gate also
// looks at the window label.
TEST(Dispatch, GateRefusalIsForbidden) {
    AppDispatch app;
    Answer answer;
    EXPECT_TRUE(app.dispatch(make_call("get_app_version", "google", std::string(deployment::kCrmRoot), answer)));
    ASSERT_EQ(answer.count, 1);
    EXPECT_EQ(answer.last->error(), "Forbidden");
}

// The CRM page asked for the start page and queued a local-only call behind
// that request: the window shows the start page when the call is judged.
TEST(Dispatch, GatesJudgeThePageThatSentTheCallNotTheWindowsCurrentPage) {
    // The body only counts its runs, so ran staying 0 proves neither refusal reached it.
    int ran = 0;
    auto body = [&ran](const platform::Call&) -> Result<SyncBody> {
        return SyncBody([&ran] { return CommandResult(++ran); });
    };
    asio::io_context io;
    Dispatcher dispatcher(io.get_executor());
    dispatcher.install(CommandTable{sync_command("local_only", Gate::Local, body)});
    struct Row {
        std::string sender;
        const char* answer;
    };
    // The window shows a local page, but the answers follow page_url. A CRM sender is Forbidden,
    // and an empty sender gets the no-URL message.
    for (const Row& row :
         {Row{std::string(deployment::kCrmRoot), "Forbidden"}, Row{"", "The web view has no URL yet"}}) {
        Answer answer;
        platform::Call call = make_call("local_only", "main", "zavo://localhost/index.html", answer);
        call.page_url = row.sender;
        EXPECT_TRUE(dispatcher.dispatch(std::move(call)));
        ASSERT_EQ(answer.count, 1);
        EXPECT_EQ(answer.last->error(), row.answer) << row.sender;
    }
    EXPECT_EQ(ran, 0);
}

// Names must match exactly, including case and spaces. An unknown name returns false and never
// calls respond.
TEST(Dispatch, UnknownNamesAreNotHandled) {
    AppDispatch app;
    for (const char* name : {"", "Get_App_Version", "get_app_version ", "plugin:event|listen", "eval"}) {
        Answer answer;
        EXPECT_FALSE(app.dispatch(make_call(name, "main", "zavo://localhost/index.html", answer))) << name;
        EXPECT_EQ(answer.count, 0) << name;
    }
}

// A throw before or after a suspension becomes an error of the form task … panicked with message
// "…". The middle of the message is not checked.
TEST(Dispatch, AnAsynchronousBodyThatThrowsStillAnswersItsCaller) {
    auto throws_now = [](const platform::Call&) -> Result<AsyncBody> {
        return AsyncBody([]() -> async::Task<CommandResult> { throw std::runtime_error("body broke"); });
    };
    auto throws_later = [](const platform::Call&) -> Result<AsyncBody> {
        return AsyncBody([]() -> async::Task<CommandResult> {
            co_await async::sleep_for(std::chrono::milliseconds(1));
            throw std::runtime_error("broke after a wait");
        });
    };
    testing::CommandCaller caller(
        CommandTable{async_command("now", Gate::Local, throws_now), async_command("later", Gate::Local, throws_later)});
    for (const auto& [name, message] : {std::pair{"now", "body broke"}, std::pair{"later", "broke after a wait"}}) {
        auto answer = caller.call(name, nlohmann::json::object(), "main", "zavo://localhost/index.html");
        ASSERT_FALSE(answer.ok()) << name;
        EXPECT_TRUE(answer.error().starts_with("task ")) << answer.error();
        EXPECT_TRUE(answer.error().ends_with(std::string(" panicked with message \"") + message + "\""))
            << answer.error();
    }
}

// concat() throws async::Panic when two tables share a name, instead of letting one entry shadow
// the other.
TEST(Dispatch, ATableListingANameTwiceIsRefused) {
    auto body = [](const platform::Call&) -> Result<SyncBody> { return SyncBody([] { return CommandResult(1); }); };
    EXPECT_THROW(concat({{sync_command("a", Gate::Local, body)}, {sync_command("a", Gate::Local, body)}}),
                 async::Panic);
}

}  // namespace
}  // namespace zavo
