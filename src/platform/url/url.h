#pragma once
// A URL parser and serializer following the WHATWG URL Standard: the basic
// URL parser (without state override), host parsing (domains through UTS #46
// processing, IPv4, IPv6, opaque hosts), the URL serializer and the origin.
// Input is UTF-8; invalid UTF-8 sequences are read as U+FFFD, as a browser
// does when it turns a string into a scalar value string.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavo::url {

struct Url {
    std::string scheme;                 // lower-case, without ':'
    std::string username, password;     // percent-encoded
    std::optional<std::string> host;    // serialized host (IPv6 in brackets); nullopt = null host
    std::optional<std::uint16_t> port;  // nullopt = no port (default ports are dropped by the parser)
    // The path is either a list of segments or an opaque path.
    bool has_opaque_path = false;
    std::vector<std::string> path;               // when !has_opaque_path
    std::string opaque_path;                     // when has_opaque_path
    std::optional<std::string> query, fragment;  // without '?' / '#'

    // True for the special schemes: ftp, file, http, https, ws, wss.
    bool is_special() const;
    // The URL serializer (with fragment).
    std::string href() const;
    // ASCII serialization of the URL's origin; "null" for opaque origins.
    std::string origin() const;
    std::string protocol() const;     // scheme followed by ':', e.g. "https:"
    std::string hostname() const;     // host or ""
    std::string host_port() const;    // host, and ":port" when there is a port
    std::string port_string() const;  // port as decimal text, or ""
    std::string pathname() const;
    std::string search() const;  // "" or "?..."
    std::string hash() const;    // "" or "#..."
};

// Parses input against an optional base URL; nullopt = failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The standard's "domain to ASCII" with beStrict false: UTS #46 ToASCII
// (non-transitional, without hyphen, STD3 or DNS length rules) for a domain
// with non-ASCII code points, lower-casing alone for an ASCII one; failure
// for an empty result or one with a forbidden domain code point. nullopt =
// failure.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Default port of a special scheme (80 for http, ...); nullopt for others.
std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace zavo::url
