// Compression of whole bodies into the content codings the server sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// `in` as one gzip member at the best compression, or nothing on failure.
std::optional<std::string> GzipCompress(std::string_view in);
// `in` as a Brotli stream for text; the best quality for bodies up to
// kBrotliBestUpTo bytes, a faster one above, where the best costs a
// quarter of a second a megabyte for little gain.
std::optional<std::string> BrotliCompress(std::string_view in);
inline constexpr size_t kBrotliBestUpTo = 64 * 1024;

}  // namespace web
