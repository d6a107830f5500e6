// The trust rules: CRM URLs, system-browser URLs, the browser sign-in page
// and printer addresses.
#include "core/policy.h"

#include <gtest/gtest.h>

#include "deployment.h"

namespace zavo::policy {
namespace {

constexpr std::string_view kDefaultCrmOrigin = "https://crm.zavo.am";

url::Url must_parse(std::string_view text) {
    auto parsed = url::parse(text);
    if (!parsed) throw std::invalid_argument("test URL does not parse: " + std::string(text));
    return *parsed;
}

struct UrlCase {
    std::string_view url;
    bool expected;
};

// The CRM-dependent rows are written for the default deployment.
class CrmRules : public ::testing::Test {
protected:
    void SetUp() override {
        if (deployment::kCrmOrigin != kDefaultCrmOrigin) {
            GTEST_SKIP() << "rows are written for the CRM origin " << kDefaultCrmOrigin;
        }
    }
};

TEST_F(CrmRules, IsCrmComparesTheOriginOnly) {
    const UrlCase cases[] = {
        {"https://crm.zavo.am/", true},
        {"https://crm.zavo.am", true},
        {"https://crm.zavo.am/orders/12?tab=2#top", true},
        {"https://user@crm.zavo.am/", true},
        {"https://user:secret@crm.zavo.am/x", true},
        {"https://crm.zavo.am:443/", true},
        {"https://CRM.Zavo.AM/", true},
        {"http://crm.zavo.am/", false},
        {"https://crm.zavo.am:8443/", false},
        {"https://crm.zavo.am.evil.example/", false},
        {"https://evilcrm.zavo.am/", false},
        {"https://zavo.am/", false},
        {"wss://crm.zavo.am/", false},
        {"zavo://localhost/index.html", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_crm(must_parse(c.url)), c.expected) << c.url;
}

TEST(PolicyExternal, AcceptsFourSchemesWithoutCredentials) {
    const UrlCase cases[] = {
        {"https://example.com/page?x=1", true},
        {"HTTPS://example.com/", true},
        {"mailto:info@zavo.am", true},
        {"tel:+37410000000", true},
        {"tg://resolve?domain=zavo_support", true},
        {"http://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"zavo://localhost/index.html", false},
        {"https://user@example.com/", false},
        {"https://:secret@example.com/", false},
        {"https://user:secret@example.com/", false},
    };
    for (const auto& c : cases) EXPECT_EQ(external(must_parse(c.url)), c.expected) << c.url;
}

TEST_F(CrmRules, BrowserLoginNeedsTheExactPathAndOneWellFormedId) {
    // 22 characters drawn from letters, digits, "-" and "_".
    const UrlCase cases[] = {
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_", true},
        {"https://crm.zavo.am:443/auth/app-login?id=0123456789012345678901", true},
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-", false},    // 21
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_x", false},  // 23
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01+_", false},
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01/_", false},
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01=_", false},
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_&x=1", false},
        {"https://crm.zavo.am/auth/app-login?x=1&id=AbCdEfGhIjKlMnOpQr01-_", false},
        {"https://crm.zavo.am/auth/app-login?ID=AbCdEfGhIjKlMnOpQr01-_", false},
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_#", false},
        {"https://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_#top", false},
        {"https://crm.zavo.am/auth/app-login/?id=AbCdEfGhIjKlMnOpQr01-_", false},
        {"https://crm.zavo.am/Auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_", false},
        {"https://crm.zavo.am/auth/app-login?", false},
        {"https://crm.zavo.am/auth/app-login", false},
        {"https://user@crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_", false},
        {"https://:pw@crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_", false},
        {"http://crm.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_", false},
        {"https://api.zavo.am/auth/app-login?id=AbCdEfGhIjKlMnOpQr01-_", false},
    };
    for (const auto& c : cases) EXPECT_EQ(browser_login(must_parse(c.url)), c.expected) << c.url;
}

TEST(PolicyPrinterAddr, AcceptsPrivateAddressesWithAPort) {
    struct Case {
        std::string_view host;
        std::uint16_t port;
        std::array<std::uint8_t, 4> octets;
    };
    const Case cases[] = {
        {"192.168.1.50", 9100, {192, 168, 1, 50}},    {"172.31.255.254", 9100, {172, 31, 255, 254}},
        {"172.16.0.1", 1, {172, 16, 0, 1}},           {"10.0.0.0", 65535, {10, 0, 0, 0}},
        {"10.255.255.255", 515, {10, 255, 255, 255}}, {"192.168.0.1", 9100, {192, 168, 0, 1}},
    };
    for (const auto& c : cases) {
        const auto addr = printer_addr(c.host, c.port);
        ASSERT_TRUE(addr.ok()) << c.host << ": " << addr.error();
        EXPECT_EQ(addr->address.octets, c.octets) << c.host;
        EXPECT_EQ(addr->port, c.port) << c.host;
        EXPECT_EQ(addr->host_text(), c.host);
    }
}

TEST(PolicyPrinterAddr, RefusesWithTheTextOfTheFirstFailingStep) {
    struct Case {
        std::string_view host;
        std::uint16_t port;
        std::string_view error;
    };
    const std::string_view ipv4 = "Use the printer's local IPv4 address";
    const std::string_view priv = "Only a private network printer is allowed";
    const Case cases[] = {
        {"172.32.0.1", 9100, priv},
        {"172.15.0.1", 9100, priv},
        {"10.0.0.1", 0, priv},
        {"0.0.0.0", 9100, priv},
        {"255.255.255.255", 9100, priv},
        {"127.0.0.1", 9100, priv},
        {"169.254.10.1", 9100, priv},
        {"192.169.1.1", 9100, priv},
        {"11.0.0.1", 9100, priv},
        {"8.8.8.8", 0, priv},
        {"192.168.001.5", 9100, ipv4},
        {"10.0.0.01", 9100, ipv4},
        {" 192.168.1.5", 9100, ipv4},
        {"192.168.1.5 ", 9100, ipv4},
        {"192.168.1.5:9100", 9100, ipv4},
        {"[192.168.1.5]", 9100, ipv4},
        {"printer.local", 9100, ipv4},
        {"printer.local", 0, ipv4},
        {"", 9100, ipv4},
        {"192.168.1", 9100, ipv4},
        {"192.168.1.5.6", 9100, ipv4},
        {"192.168.1.5.", 9100, ipv4},
        {"192.168..5", 9100, ipv4},
        {"192.168.1.256", 9100, ipv4},
        {"192.168.1.1000", 9100, ipv4},
        {"0xC0.168.1.5", 9100, ipv4},
        {"+10.0.0.1", 9100, ipv4},
        {"192.168.1.\xEF\xBC\x95", 9100, ipv4},  // fullwidth digit five
    };
    for (const auto& c : cases) {
        const auto addr = printer_addr(c.host, c.port);
        ASSERT_FALSE(addr.ok()) << "'" << c.host << "' port " << c.port;
        EXPECT_EQ(addr.error(), c.error) << "'" << c.host << "' port " << c.port;
    }
}

}  // namespace
}  // namespace zavo::policy
