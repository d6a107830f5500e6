// URL serializer, origin and the URL API getters of the WHATWG URL Standard.
#include "platform/url/url.h"

namespace zavo::url {
namespace {

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

// The schemes whose origin is a tuple of scheme, host and port.
bool has_tuple_origin(std::string_view scheme) {
    return scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::is_special() const {
    for (auto special : kSpecialSchemes)
        if (scheme == special) return true;
    return false;
}

std::string Url::href() const {
    std::string out = scheme + ':';
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ':' + password;
            out += '@';
        }
        out += host_port();
    } else if (!has_opaque_path && path.size() > 1 && path.front().empty()) {
        // Keeps "//" at the start of the path from reading as an authority.
        out += "/.";
    }
    out += pathname();
    if (query) out += '?' + *query;
    if (fragment) out += '#' + *fragment;
    return out;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL has the origin of the URL in its path, when that is an
        // http(s) URL; any other blob URL has an opaque origin.
        auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (!has_tuple_origin(scheme) || !host) return "null";
    std::string out = scheme + "://" + *host;
    if (port) out += ':' + std::to_string(*port);
    return out;
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::hostname() const { return host.value_or(""); }

std::string Url::host_port() const {
    if (!host) return "";
    if (!port) return *host;
    return *host + ':' + std::to_string(*port);
}

std::string Url::port_string() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const auto& segment : path) out += '/' + segment;
    return out;
}

std::string Url::search() const { return (query && !query->empty()) ? '?' + *query : std::string(); }

std::string Url::hash() const { return (fragment && !fragment->empty()) ? '#' + *fragment : std::string(); }

}  // namespace zavo::url
