// The page's files, compiled into the program gzip-compressed (generated at build time from the
// built page folder) and decompressed on request. Read-only static data: any thread may call.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorva::shell {

struct EmbeddedAsset {
    std::string_view path;  // request path, "/index.html", "/assets/index.js"
    const unsigned char* gz;
    std::size_t gz_size;
    std::size_t plain_size;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedAsset> interface_assets();

// The served bytes of one request path; none for a path that is not embedded.
std::optional<std::string> asset_bytes(std::string_view path);

// The content type for a request path, chosen by its extension.
std::string_view content_type_for(std::string_view path);

namespace detail {
extern const EmbeddedAsset EMBEDDED[];
extern const std::size_t EMBEDDED_COUNT;
// Decompresses one gzip member; none when the data is damaged or not of the expected size.
std::optional<std::string> gunzip(const unsigned char* data, std::size_t size,
                                  std::size_t plain_size);
}  // namespace detail

}  // namespace zorva::shell
