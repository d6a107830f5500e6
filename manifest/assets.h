#pragma once
// The web front end, embedded at build time: every asset Brotli-compressed
// except the fonts (WOFF2 is Brotli inside already), and the script-src
// hashes of its two JavaScript assets. The table and the
// hashes are generated from the front end's build output; the lookup lives in
// assets.cpp.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zavo::manifest {

// How an asset's bytes are kept in the table.
enum class Stored { Brotli, Plain };

struct EmbeddedAsset {
    std::string_view path;  // served path, with its leading "/"
    std::string_view mime;
    const unsigned char* brotli;  // the bytes as stored: see `stored`
    std::size_t brotli_size;
    std::size_t size;  // as served
    Stored stored = Stored::Brotli;
};

std::span<const EmbeddedAsset> embedded_assets();

// "'sha256-" + Base64 of the SHA-256 of the served script + "'" (53 characters).
std::string_view receipt_script_hash();
std::string_view index_script_hash();

struct ServedAsset {
    std::string path;  // the table path that answered
    std::string mime;
    std::string body;  // decompressed
    bool is_html;
};

// Finds the asset for a request path: the URL path, still percent-encoded,
// without the query. One trailing "/" is dropped, the rest percent-decoded and
// its leading "/" dropped; an empty path means "index.html". Tried in order:
// the path itself, path + ".html", path + "/index.html", then "index.html".
std::optional<ServedAsset> lookup_asset(std::string_view request_path);

// The same lookup over another table; empty when nothing, not even
// "index.html", is there.
std::optional<ServedAsset> lookup_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

}  // namespace zavo::manifest
