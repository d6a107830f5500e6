// Navigation and link policy: what every window may load, what goes to the
// system browser, and the two pop-up windows.
#include "lib/navigation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "deployment.h"
#include "platform/url/url.h"
#include "support/fake_window.h"

namespace zavo {
namespace {

using platform::Navigation;
constexpr std::string_view kDefaultCrmOrigin = "https://crm.zavo.am";
constexpr Navigation Allow = Navigation::Allow;
constexpr Navigation Deny = Navigation::Deny;

using RecordingWindow = testing::FakeWindow;

// The running application as the rules see it: windows by label, a run
// loop whose posted work runs only when the test says so, and an opener
// that records what it is given.
class FakeApp {
public:
    FakeApp() { add_window("main"); }

    std::shared_ptr<RecordingWindow> add_window(const std::string& label) {
        auto window = std::make_shared<RecordingWindow>(label);
        windows_[label] = window;
        return window;
    }
    std::shared_ptr<RecordingWindow> window(const std::string& label) {
        auto found = windows_.find(label);
        return found == windows_.end() ? nullptr : found->second;
    }

    AppHandle handle() {
        return AppHandle{
            [this](platform::WindowOptions options) -> Result<platform::WindowPtr> {
                if (windows_.count(options.label)) return fail("label in use");
                created.push_back(options);
                return platform::WindowPtr(add_window(options.label));
            },
            [this](const std::string& label) -> platform::WindowPtr { return window(label); },
            [this](std::function<void()> work) { posted_.push_back(std::move(work)); },
            [this](const std::string& url) -> Result<void> {
                opened.push_back(url);
                return {};
            },
        };
    }

    void run_posted() {
        auto work = std::move(posted_);
        posted_.clear();
        for (auto& step : work) step();
    }

    std::vector<std::string> opened;
    std::vector<platform::WindowOptions> created;

private:
    std::map<std::string, std::shared_ptr<RecordingWindow>> windows_;
    std::vector<std::function<void()>> posted_;
};

struct RuleCase {
    std::string_view url;
    Navigation expected;
    bool opens_outside;  // handed to the system browser, unchanged
};

// Rows that name the CRM and the other hosts are written for the default deployment.
class LinkRules : public ::testing::Test {
protected:
    void SetUp() override {
        if (deployment::kCrmOrigin != kDefaultCrmOrigin)
            GTEST_SKIP() << "rows are written for the CRM origin " << kDefaultCrmOrigin;
    }
};

TEST_F(LinkRules, MainWindowKeepsCrmSignInAndOwnPagesAndSendsTheRestOut) {
    const RuleCase cases[] = {
        {"https://crm.zavo.am/orders/12?tab=2", Allow, false},
        {"https://crm.zavo.am:443/", Allow, false},
        {"https://oauth.telegram.org/auth?bot_id=1", Allow, false},
        {"zavo://localhost/index.html", Allow, false},
        {"zavo://elsewhere/x", Allow, false},
        {"http://localhost/index.html", Allow, false},
        {"http://localhost:5173/", Allow, false},
        {"https://example.com/page?x=1", Deny, true},
        {"https://crm.zavo.am:8443/", Deny, true},
        {"https://sub.oauth.telegram.org/", Deny, true},
        {"mailto:info@zavo.am", Deny, true},
        {"tel:+37410000000", Deny, true},
        {"tg://resolve?domain=zavo", Deny, true},
        {"http://example.com/", Deny, false},
        {"http://crm.zavo.am/", Deny, false},
        {"http://oauth.telegram.org/", Deny, false},
        {"https://user:secret@example.com/", Deny, false},
        {"file:///etc/passwd", Deny, false},
        {"javascript:alert(1)", Deny, false},
        {"about:blank", Deny, false},
        {"not a url", Deny, false},
    };
    for (const auto& c : cases) {
        FakeApp app;
        EXPECT_EQ(main_navigation(app.handle(), std::string(c.url)), c.expected) << c.url;
        // Nothing starts inside the decision itself.
        EXPECT_TRUE(app.opened.empty()) << c.url;
        app.run_posted();
        auto expected_opened =
            c.opens_outside ? std::vector<std::string>{std::string(c.url)} : std::vector<std::string>{};
        EXPECT_EQ(app.opened, expected_opened) << c.url;
        EXPECT_TRUE(app.created.empty()) << c.url;
        EXPECT_TRUE(app.window("main")->navigations.empty()) << c.url;
    }
}

// The top frame of window main loads these prefixes without the rule, so
// none may cover an address the rule denies; the rule's other addresses
// are stopped in the top frame, which is safe, and listed here as such.
TEST_F(LinkRules, MainTopFramePrefixesLetThroughOnlyWhatTheRuleAllows) {
    struct Row {
        std::string_view url;
        bool through;  // covered by a prefix
    };
    const Row rows[] = {
        {"https://crm.zavo.am/", true},
        {"https://crm.zavo.am/orders/12?tab=2#top", true},
        {"https://oauth.telegram.org/auth?bot_id=1", true},
        {"zavo://localhost/index.html?view=settings", true},
        {"zavo://elsewhere/x", true},
        {"http://localhost/index.html", true},
        {"https://localhost/", true},
        // Allowed by the rule, but stopped in the top frame.
        {"http://localhost:5173/", false},
        {"https://oauth.telegram.org:8443/", false},
        {"https://user@crm.zavo.am/", false},
        // Denied: a look-alike must not start like an allowed prefix.
        {"https://crm.zavo.am.example.com/", false},
        {"https://crm.zavo.am@example.com/", false},
        {"https://crm.zavo.am:8443/", false},
        {"http://crm.zavo.am/", false},
        {"https://localhost:secret@example.com/", false},
        {"https://localhost.example.com/", false},
        {"https://oauth.telegram.org.example.com/", false},
        {"zavoo://localhost/", false},
        {"https://example.com/?https://crm.zavo.am/", false},
        {"mailto:info@zavo.am", false},
    };
    const auto prefixes = main_top_frame_prefixes();
    for (const Row& row : rows) {
        // URLs as the web view hands them over: parsed and serialized.
        auto parsed = url::parse(std::string(row.url));
        ASSERT_TRUE(parsed) << row.url;
        const std::string text = parsed->href();
        bool through = std::any_of(prefixes.begin(), prefixes.end(),
                                   [&](const std::string& prefix) { return text.starts_with(prefix); });
        EXPECT_EQ(through, row.through) << text;
        if (through) {
            FakeApp app;
            EXPECT_EQ(main_navigation(app.handle(), text), Allow) << text;
        }
    }
}

TEST_F(LinkRules, GoogleWindowStaysOnTheAccountsHostAndItsParentDomain) {
    const RuleCase cases[] = {
        {"https://accounts.google.com/o/oauth2/v2/auth?client_id=1", Allow, false},
        {"https://ACCOUNTS.google.com/", Allow, false},
        {"https://mail.google.com/", Allow, false},
        {"https://a.b.google.com/", Allow, false},
        {"about:blank", Allow, false},
        {"https://google.com/", Deny, false},
        {"https://evilgoogle.com/", Deny, false},
        {"https://accounts.google.com.evil.example/", Deny, false},
        {"http://accounts.google.com/", Deny, false},
        {"https://crm.zavo.am/", Deny, false},
        {"https://example.com/", Deny, false},
    };
    for (const auto& c : cases) EXPECT_EQ(google_navigation(std::string(c.url)), c.expected) << c.url;
}

TEST_F(LinkRules, OnlyLocalNavigationAllowsExactlyTheApplicationsPages) {
    const RuleCase cases[] = {
        {"zavo://localhost/index.html?view=settings", Allow, false},
        {"zavo://localhost/index.html?view=receipt", Allow, false},
        {"http://localhost/index.html", Allow, false},
        {"https://localhost:8080/", Allow, false},
        {"about:blank", Deny, false},
        {"https://crm.zavo.am/", Deny, false},
        {"http://127.0.0.1/", Deny, false},
        {"https://localhost.example/", Deny, false},
        {"data:text/html,hi", Deny, false},
    };
    for (const auto& c : cases) EXPECT_EQ(only_local_navigation(std::string(c.url)), c.expected) << c.url;
    EXPECT_EQ(deny_new_window("zavo://localhost/index.html", {}), nullptr);
}

TEST_F(LinkRules, MainPopUpsGoogleGetsAVisibleWindowCrmGoesToMainOthersGoOut) {
    struct PopUpCase {
        std::string_view url;
        std::optional<std::string_view> creates;  // label of the new window
        bool opens_outside;
        bool main_navigates;
    };
    const PopUpCase cases[] = {
        {"https://accounts.google.com/signin", "google", false, false},
        {"about:blank", "external", false, false},
        {"https://crm.zavo.am/orders/7", std::nullopt, false, true},
        {"https://mail.google.com/", std::nullopt, true, false},
        {"https://example.com/", std::nullopt, true, false},
        {"mailto:info@zavo.am", std::nullopt, true, false},
        {"http://accounts.google.com/", std::nullopt, false, false},
        {"http://example.com/", std::nullopt, false, false},
        {"about:srcdoc", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        FakeApp app;
        platform::WindowPtr answer = main_new_window(app.handle(), std::string(c.url), {});
        app.run_posted();
        if (c.creates) {
            ASSERT_EQ(app.created.size(), 1u) << c.url;
            EXPECT_EQ(app.created[0].label, *c.creates);
            EXPECT_EQ(answer, app.window(std::string(*c.creates))) << c.url;
        } else {
            EXPECT_TRUE(app.created.empty()) << c.url;
            EXPECT_EQ(answer, nullptr) << c.url;
        }
        EXPECT_EQ(app.opened.size(), c.opens_outside ? 1u : 0u) << c.url;
        auto expected_main =
            c.main_navigates ? std::vector<std::string>{std::string(c.url)} : std::vector<std::string>{};
        EXPECT_EQ(app.window("main")->navigations, expected_main) << c.url;
    }
}

TEST(PopUpWindows, GoogleIsAVisible520By680WindowOnTheRequestsFeatures) {
    FakeApp app;
    int opener_view = 0;
    platform::WindowFeatures requested{10, 20, 800, 900, &opener_view};
    ASSERT_NE(main_new_window(app.handle(), "https://" + std::string(deployment::kGoogleAccountsHost) + "/", requested),
              nullptr);
    const platform::WindowOptions& google = app.created.at(0);
    EXPECT_EQ(google.label, "google");
    EXPECT_EQ(google.title, "Google");
    EXPECT_EQ(google.url, "about:blank");
    ASSERT_TRUE(google.inner_size);
    EXPECT_EQ((std::pair{google.inner_size->width, google.inner_size->height}), (std::pair{520.0, 680.0}));
    EXPECT_TRUE(google.visible);
    ASSERT_TRUE(google.features);
    EXPECT_EQ(google.features->related, &opener_view);
    EXPECT_EQ(google.features->width, 800);
    EXPECT_EQ(google.browser_args.size(), 217u);
    ASSERT_TRUE(google.on_navigation && google.on_new_window);
    EXPECT_EQ(google.on_navigation("https://" + std::string(deployment::kGoogleAccountsHost) + "/x"), Allow);
    EXPECT_EQ(google.on_navigation("https://example.com/"), Deny);
    EXPECT_EQ(google.on_new_window("https://example.com/", {}), nullptr);
    EXPECT_TRUE(app.opened.empty());

    // While it exists, a second sign-in pop-up is refused.
    EXPECT_EQ(main_new_window(app.handle(), "https://" + std::string(deployment::kGoogleAccountsHost) + "/", {}),
              nullptr);
    EXPECT_EQ(app.created.size(), 1u);
}

TEST(PopUpWindows, ExternalIsHiddenAndLeavesForTheSystemBrowserOnItsFirstRealAddress) {
    FakeApp app;
    int opener_view = 0;
    platform::WindowFeatures requested{std::nullopt, std::nullopt, 300, 200, &opener_view};
    ASSERT_NE(main_new_window(app.handle(), "about:blank", requested), nullptr);
    const platform::WindowOptions external = app.created.at(0);
    EXPECT_EQ(external.label, "external");
    EXPECT_FALSE(external.visible);
    EXPECT_FALSE(external.title);
    EXPECT_FALSE(external.inner_size);
    ASSERT_TRUE(external.features);
    EXPECT_EQ(external.features->related, &opener_view);
    EXPECT_EQ(external.browser_args.size(), 217u);
    EXPECT_FALSE(external.on_new_window);
    ASSERT_TRUE(external.on_navigation);

    // A second empty pop-up is refused while the first exists.
    EXPECT_EQ(main_new_window(app.handle(), "about:blank", {}), nullptr);

    // Staying on "about:blank" keeps it; the first real address sends the
    // address out and destroys the window, after the decision.
    EXPECT_EQ(external.on_navigation("about:blank"), Allow);
    EXPECT_EQ(external.on_navigation("https://example.com/pay?id=1"), Deny);
    EXPECT_FALSE(app.window("external")->was_destroyed);
    app.run_posted();
    EXPECT_TRUE(app.window("external")->was_destroyed);
    EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.com/pay?id=1"});

    // An address the system browser may not have is dropped, and the window still goes.
    FakeApp other;
    other.add_window("external");
    EXPECT_EQ(external_navigation(other.handle(), "http://example.com/"), Deny);
    other.run_posted();
    EXPECT_TRUE(other.opened.empty());
    EXPECT_TRUE(other.window("external")->was_destroyed);
}

TEST(MainLoadFailed, ReturnsWindowMainToTheStartPageOnceTheSignalIsDone) {
    FakeApp app;
    platform::WindowOptions options;
    attach_main_rules(options, app.handle());
    ASSERT_TRUE(options.on_load_failed);
    options.on_load_failed("https://crm.zavo.am/");
    EXPECT_TRUE(app.window("main")->navigations.empty()) << "not inside the web view's signal";
    app.run_posted();
    EXPECT_EQ(app.window("main")->navigations, std::vector<std::string>{std::string(deployment::kStartPage)});

    // A local page that failed is not loaded again and again.
    FakeApp local;
    main_load_failed(local.handle(), std::string(deployment::kStartPage));
    main_load_failed(local.handle(), "zavo://localhost/index.html?view=settings");
    local.run_posted();
    EXPECT_TRUE(local.window("main")->navigations.empty());
}

}  // namespace
}  // namespace zavo
