// Pictures for the media tests, made with libvips, and what exiftool reads
// back from them.
#pragma once

#include <vips/vips.h>

#include <boost/json.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/image/probe.h"

namespace media::testing {

struct ImageUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, ImageUnref>;

// Three bands, dark at the top left to light at the bottom right.
ImagePtr Gradient(int width, int height);
std::string Encode(VipsImage* image, image::Format format);

// A photo-like JPEG (noise over a gradient, quality 90); with `left_dark`,
// a flat dark left half and a flat light right half instead.
std::string Jpeg(int width, int height, bool left_dark = false);

// A PNG signature, an IHDR of that size, one IDAT of a few bytes and IEND,
// every CRC right: a header that holds together over data that cannot.
std::string PngHeaderOnly(uint32_t width, uint32_t height);

// `jpeg` with the size in its frame header replaced.
std::string WithJpegSize(std::string jpeg, uint16_t width, uint16_t height);

// A GIF of `frames` frames of `width` x `height` whose image data are empty:
// a header that holds together over frames that cannot be decoded.
std::string GifHeaderOnly(uint16_t width, uint16_t height, int frames);

// `frames` frames of `width` x `height`, each another shade.
std::string AnimatedGif(int width, int height, int frames);

// `bytes` written to `path`, changed by exiftool with `args`, read back.
std::string WithExif(const std::string& bytes, const std::filesystem::path& path,
                     const std::vector<std::string>& args);
// Every tag exiftool finds in `bytes` (written to `path`), by name.
boost::json::object ExifTags(const std::string& bytes, const std::filesystem::path& path);

// Whether libvips finds EXIF, XMP, IPTC or an ICC profile in `bytes`.
bool HasMetadata(const std::string& bytes);

// The first band's value at (x, y).
double Brightness(const std::string& bytes, int x, int y);

}  // namespace media::testing
