// The dispatcher: known names reach their bodies, unknown ones never do, and
// a synchronous command answers before dispatch returns.
#include <gtest/gtest.h>

#include "deployment.h"
#include "lib/dispatch.h"
#include "support/fake_window.h"

namespace zavo {
namespace {

struct Answer {
    int count = 0;
    std::optional<Result<nlohmann::ordered_json>> last;
};

platform::Call make_call(std::string command, std::string label, std::string url, Answer& answer) {
    platform::Call call;
    call.command = std::move(command);
    call.window = std::make_shared<testing::FakeWindow>(std::move(label), std::move(url));
    call.args = nlohmann::json::object();
    call.respond = [&answer](Result<nlohmann::ordered_json> outcome) {
        ++answer.count;
        answer.last.emplace(std::move(outcome));
    };
    return call;
}

TEST(Dispatch, GetAppVersionAnswersAtOnceForTheCrmPageAndLocalPages) {
    for (const std::string& page : {std::string(deployment::kCrmRoot), std::string("zavo://localhost/index.html")}) {
        Answer answer;
        EXPECT_TRUE(dispatch(make_call("get_app_version", "main", page, answer)));
        ASSERT_EQ(answer.count, 1) << page;
        ASSERT_TRUE(answer.last->ok()) << page;
        EXPECT_EQ(answer.last->value(), "1.0.112");
    }
}

TEST(Dispatch, GateRefusalIsForbidden) {
    Answer answer;
    EXPECT_TRUE(dispatch(make_call("get_app_version", "google", std::string(deployment::kCrmRoot), answer)));
    ASSERT_EQ(answer.count, 1);
    EXPECT_EQ(answer.last->error(), "Forbidden");
}

TEST(Dispatch, UnknownNamesAreNotHandled) {
    for (const char* name : {"", "Get_App_Version", "get_app_version ", "plugin:event|listen", "eval"}) {
        Answer answer;
        EXPECT_FALSE(dispatch(make_call(name, "main", "zavo://localhost/index.html", answer))) << name;
        EXPECT_EQ(answer.count, 0) << name;
    }
}

}  // namespace
}  // namespace zavo
