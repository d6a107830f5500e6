/*
 * Implements the trust rules as plain comparisons of parsed URL parts and IPv4 octets.
 * printer_addr parses the host first, then applies is_private and the port check.
 */
#include "core/policy.h"

#include <optional>

#include "deployment.h"

namespace zavo::policy {
namespace {

constexpr std::string_view kLoginPath = "/auth/app-login";
constexpr std::string_view kLoginQueryKey = "id=";
constexpr std::size_t kLoginIdLength = 22;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_login_id_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool has_credentials(const url::Url& url) { return !url.username.empty() || !url.password.empty(); }

bool is_login_query(const std::optional<std::string>& query) {
    // Length first: "id=" plus 22 characters makes exactly 25, so e.g. "id=" followed by 21
    // characters fails here.
    if (!query || query->size() != kLoginQueryKey.size() + kLoginIdLength) return false;
    if (!query->starts_with(kLoginQueryKey)) return false;
    const std::string_view id = std::string_view(*query).substr(kLoginQueryKey.size());
    for (char c : id) {
        // Any other character, such as "." or "%", rejects the id, so percent-encoded input never
        // passes.
        if (!is_login_id_char(c)) return false;
    }
    return true;
}

}  // namespace

std::string PrinterAddr::host_text() const { return address.text(); }

bool is_private(const net::Ipv4Address& address) {
    const auto& a = address.octets;
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

bool is_crm(const url::Url& url) { return url.origin() == deployment::kCrmOrigin; }

bool external(const url::Url& url) {
    const bool allowed_scheme =
        url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel" || url.scheme == "tg";
    // A URL carrying a user name or password is never handed out, even over https.
    return allowed_scheme && !has_credentials(url);
}

bool browser_login(const url::Url& url) {
    return is_crm(url) && !has_credentials(url) && !url.fragment.has_value() && url.pathname() == kLoginPath &&
           is_login_query(url.query);
}

Result<PrinterAddr> printer_addr(std::string_view host, std::uint16_t port) {
    const auto address = net::Ipv4Address::parse(host);
    if (!address) return fail(std::string(kNotIpv4));
    // A parsed but public address, or port 0, gets kNotPrivate, never kNotIpv4.
    if (!is_private(*address) || port == 0) return fail(std::string(kNotPrivate));
    return PrinterAddr{*address, port};
}

}  // namespace zavo::policy
