#pragma once
// The rules that decide what the application trusts: which URLs belong to
// the CRM, which may go to the system browser, which is the CRM's browser
// sign-in page, and which printer addresses may be used. Pure functions,
// safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/ipv4.h"
#include "platform/result.h"
#include "platform/url/url.h"

namespace zavo::policy {

// Error texts of printer_addr.
inline constexpr std::string_view kNotIpv4 = "Use the printer's local IPv4 address";
inline constexpr std::string_view kNotPrivate = "Only a private network printer is allowed";

// An IPv4 socket address of a network printer.
struct PrinterAddr {
    net::Ipv4Address address;
    std::uint16_t port = 0;

    std::string host_text() const;  // dotted decimal, e.g. "192.168.1.50"
    bool operator==(const PrinterAddr&) const = default;
};

// True when the URL's origin serialization equals the CRM origin.
bool is_crm(const url::Url& url);

// True when the URL may be handed to the system browser: scheme https,
// mailto, tel or tg, and no user name or password.
bool external(const url::Url& url);

// True when the URL is the CRM's browser sign-in page with a well-formed id:
// "/auth/app-login?id=" + 22 characters of [A-Za-z0-9_-], nothing else.
bool browser_login(const url::Url& url);

// An address in 10/8, 172.16/12 or 192.168/16.
bool is_private(const net::Ipv4Address& address);

// A strict dotted-decimal IPv4 address in 10/8, 172.16/12 or 192.168/16 and
// a port other than 0; otherwise kNotIpv4 or kNotPrivate.
Result<PrinterAddr> printer_addr(std::string_view host, std::uint16_t port);

}  // namespace zavo::policy
