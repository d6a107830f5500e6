/*
 * Resolves a request path to one embedded asset and returns its decompressed body. lookup_asset
 * first turns the path into a name through requested_name, then tries four candidate names in
 * order through find, which scans the table linearly. The first hit goes to serve, which
 * decompresses it and flags HTML by its MIME type. A body that does not come out at its recorded
 * size throws std::logic_error instead of answering empty.
 */
#include "manifest/assets.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "platform/codec/brotli.h"

namespace zavo::manifest {
namespace {

// Any non-hex character gives -1, which makes percent_decode keep the "%" literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        // The test needs two characters after the "%": in "a%41" (size 4) at i = 1, 3 < 4 holds
        // and "%41" becomes 'A', while a "%4" at the very end stays as it is.
        if (in[i] == '%' && i + 2 < in.size()) {
            int hi = hex_value(in[i + 1]);
            int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // "%2F" gives 2 * 16 + 15 = 47, a '/', so an encoded slash becomes part of the
                // decoded name.
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips both hex digits; the loop's own ++i then moves past the second one.
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// The asset name a request path asks for, without its leading "/".
std::string requested_name(std::string_view request_path) {
    // The slash is dropped before decoding, so "/docs%2F" still decodes to "/docs/" and keeps its
    // trailing "/".
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string name = percent_decode(request_path);
    if (name.starts_with('/')) name.erase(0, 1);
    // "/" becomes "" after the trailing slash is dropped, so it asks for "index.html"; "/menu/"
    // asks for "menu".
    return name.empty() ? "index.html" : name;
}

const EmbeddedAsset* find(std::span<const EmbeddedAsset> table, std::string_view name) {
    auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& asset) {
        // A table path matches only when it is "/" followed by exactly the name; the size test
        // rejects most entries before any substring comparison.
        return asset.path.size() == name.size() + 1 && asset.path.starts_with('/') && asset.path.substr(1) == name;
    });
    return it == table.end() ? nullptr : &*it;
}

// The table is built from our own build output, so a body that does not
// decompress to its recorded size is a broken build, not a request error.
std::string decompress(const EmbeddedAsset& asset) {
    std::optional<std::string> body;
    if (asset.stored == Stored::Plain) {
        // A Plain body is used only when its stored and served sizes agree; otherwise body stays
        // empty and the throw below fires.
        if (asset.brotli_size == asset.size) body.emplace(reinterpret_cast<const char*>(asset.brotli), asset.size);
    } else {
        body = codec::brotli_decompress(asset.brotli, asset.brotli_size, asset.size);
    }
    if (!body) {
        throw std::logic_error("embedded asset " + std::string(asset.path) +
                               " does not decompress to its recorded size");
    }
    return std::move(*body);
}

ServedAsset serve(const EmbeddedAsset& asset) {
    return ServedAsset{std::string(asset.path), std::string(asset.mime), decompress(asset),
                       asset.mime.starts_with("text/html")};
}

}  // namespace

std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
    const std::string name = requested_name(request_path);
    // A request for "/menu" tries "menu", "menu.html", "menu/index.html" and then "index.html", so
    // any unknown path falls back to the index page whenever the table has one.
    const std::array<std::string, 4> candidates = {name, name + ".html", name + "/index.html", "index.html"};
    for (const std::string& candidate : candidates) {
        if (const EmbeddedAsset* asset = find(table, candidate)) return serve(*asset);
    }
    return std::nullopt;
}

std::optional<ServedAsset> lookup_asset(std::string_view request_path) {
    return lookup_asset(embedded_assets(), request_path);
}

}  // namespace zavo::manifest
