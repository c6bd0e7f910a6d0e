/*
 * Finds embedded files by request path and unpacks them on demand. asset_bytes scans the table and
 * hands the entry's compressed bytes and both sizes to gunzip, while content_type_for works from
 * the path's text alone. Nothing is cached, so each request decompresses its file afresh.
 */
#include "shell/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace zorva::shell {

std::span<const EmbeddedAsset> interface_assets() {
    return {detail::EMBEDDED, detail::EMBEDDED_COUNT};
}

// Paths must match exactly, and an entry that fails to unpack gives none, just like an unknown
// path.
std::optional<std::string> asset_bytes(std::string_view path) {
    for (const auto& a : interface_assets())
        if (a.path == path) return detail::gunzip(a.gz, a.gz_size, a.plain_size);
    return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> TYPES{{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css"},
        // Module scripts are refused unless served with a JavaScript type.
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
    }};
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    // The dot must come after the last slash: "/a.b/file" has no extension and gets the generic
    // type. The comparison is case-sensitive, so ".PNG" gets it too.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        auto ext = path.substr(dot);
        for (const auto& [e, type] : TYPES)
            if (e == ext) return type;
    }
    return "application/octet-stream";
}

namespace detail {

std::optional<std::string> gunzip(const unsigned char* data, std::size_t size,
                                  std::size_t plain_size) {
    z_stream zs{};
    // 15 allows the full 32 KB window; adding 16 makes zlib expect a gzip header and trailer.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
    // One spare byte so that trailing data past the stated size is noticed, not cut off.
    std::string out(plain_size + 1, '\0');
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    // A single call must reach the end of the stream: if input or output room runs out first, the
    // result is not Z_STREAM_END and the data is refused.
    int rc = inflate(&zs, Z_FINISH);
    std::size_t produced = zs.total_out;
    inflateEnd(&zs);
    if (rc != Z_STREAM_END || produced != plain_size) return std::nullopt;
    out.resize(produced);
    return out;
}

}  // namespace detail

}  // namespace zorva::shell
