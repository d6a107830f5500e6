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
    if (!query || query->size() != kLoginQueryKey.size() + kLoginIdLength) return false;
    if (!query->starts_with(kLoginQueryKey)) return false;
    const std::string_view id = std::string_view(*query).substr(kLoginQueryKey.size());
    for (char c : id) {
        if (!is_login_id_char(c)) return false;
    }
    return true;
}

// One part of a dotted-decimal address: 1 to 3 digits, at most 255, and no
// leading zero unless the part is "0" itself.
std::optional<std::uint8_t> parse_octet(std::string_view part) {
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : part) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

std::optional<std::array<std::uint8_t, 4>> parse_dotted_ipv4(std::string_view text) {
    std::array<std::uint8_t, 4> octets{};
    for (std::size_t i = 0; i < octets.size(); ++i) {
        const std::size_t dot = text.find('.');
        const bool last = i + 1 == octets.size();
        // Exactly three dots: one after each of the first three parts.
        if (last != (dot == std::string_view::npos)) return std::nullopt;
        const auto octet = parse_octet(text.substr(0, dot));
        if (!octet) return std::nullopt;
        octets[i] = *octet;
        if (!last) text.remove_prefix(dot + 1);
    }
    return octets;
}

bool is_private(const std::array<std::uint8_t, 4>& a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::string PrinterAddr::host_text() const {
    std::string text;
    for (std::uint8_t octet : octets) {
        if (!text.empty()) text += '.';
        text += std::to_string(octet);
    }
    return text;
}

bool is_crm(const url::Url& url) { return url.origin() == deployment::kCrmOrigin; }

bool external(const url::Url& url) {
    const bool allowed_scheme =
        url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel" || url.scheme == "tg";
    return allowed_scheme && !has_credentials(url);
}

bool browser_login(const url::Url& url) {
    return is_crm(url) && !has_credentials(url) && !url.fragment.has_value() && url.pathname() == kLoginPath &&
           is_login_query(url.query);
}

Result<PrinterAddr> printer_addr(std::string_view host, std::uint16_t port) {
    const auto octets = parse_dotted_ipv4(host);
    if (!octets) return fail(std::string(kNotIpv4));
    if (!is_private(*octets) || port == 0) return fail(std::string(kNotPrivate));
    return PrinterAddr{*octets, port};
}

}  // namespace zavo::policy
