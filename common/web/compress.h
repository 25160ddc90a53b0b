// Compression of whole bodies into the content codings the server sends.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web {

// `in` as one gzip member at the best compression, or nothing on failure.
std::optional<std::string> GzipCompress(std::string_view in);
// `in` as a Brotli stream for text, with a window fitted to it; quality 9
// up to kBrotliSlowUpTo bytes, 5 above. Bodies are compressed while a
// request waits (a page's first rendering, a file's first read), and the
// best quality, 11, costs 10 to 100 ms for a 4 to 40 KiB page and a second
// for 400 KiB, for a tenth fewer bytes.
std::optional<std::string> BrotliCompress(std::string_view in);
inline constexpr size_t kBrotliSlowUpTo = 64 * 1024;

}  // namespace web
