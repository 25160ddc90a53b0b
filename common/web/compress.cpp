#include "common/web/compress.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>

namespace web {
namespace {

constexpr int kGzipWindow = 15 + 16;  // 15 bits, with the gzip wrapper
constexpr int kMemLevel = 9;
constexpr int kBrotliQuality = 9;
constexpr int kBrotliFastQuality = 5;

// The smallest window that holds the whole body: a larger one only costs
// the encoder time to set up.
int WindowFor(size_t size) {
  int bits = BROTLI_MIN_WINDOW_BITS;
  while (bits < BROTLI_MAX_WINDOW_BITS && (size_t{1} << bits) - 16 < size) ++bits;
  return bits;
}

}  // namespace

std::optional<std::string> GzipCompress(std::string_view in) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindow, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(in.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  const size_t written = stream.total_out;
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> BrotliCompress(std::string_view in) {
  const int quality = in.size() <= kBrotliSlowUpTo ? kBrotliQuality : kBrotliFastQuality;
  size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) return std::nullopt;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, WindowFor(in.size()), BROTLI_MODE_TEXT, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace web
