#pragma once
// Calls commands the way a page does: through a dispatcher over a command
// table, from a fake window with a label and a page URL. Asynchronous bodies
// run on the caller's own context until they answer.
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "support/fake_window.h"

namespace zavo::testing {

class CommandCaller {
public:
    // `pump` runs the main loop's posted work; it answers whether any ran.
    explicit CommandCaller(CommandTable table, std::function<bool()> pump = {})
        : dispatcher_(io_.get_executor()), pump_(std::move(pump)) {
        dispatcher_.install(std::move(table));
    }

    // The answer, "no answer" when none came, "unknown command" when the
    // dispatcher did not know the name. The call comes from the page the
    // window shows now.
    Result<nlohmann::ordered_json> call(const std::string& command, nlohmann::json args, platform::WindowPtr caller) {
        std::optional<Result<nlohmann::ordered_json>> answer;
        platform::Call call;
        call.command = command;
        if (auto page = caller->url()) call.page_url = page.value();
        call.window = std::move(caller);
        call.args = std::move(args);
        call.respond = [&answer](Result<nlohmann::ordered_json> outcome) { answer.emplace(std::move(outcome)); };
        if (!dispatcher_.dispatch(std::move(call))) return fail("unknown command");
        // A body waiting on the main loop keeps the context busy: turn both
        // until the answer comes, for at most five seconds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!answer && std::chrono::steady_clock::now() < deadline) {
            if (pump_) pump_();
            io_.restart();
            io_.run_one_for(std::chrono::milliseconds(1));
        }
        if (!answer) return fail("no answer");
        return std::move(*answer);
    }

    Result<nlohmann::ordered_json> call(const std::string& command, nlohmann::json args, const std::string& label,
                                        const std::string& url) {
        return call(command, std::move(args), std::make_shared<FakeWindow>(label, url));
    }

    const CommandTable& table() const { return dispatcher_.table(); }

private:
    asio::io_context io_;
    Dispatcher dispatcher_;
    std::function<bool()> pump_;
};

}  // namespace zavo::testing
