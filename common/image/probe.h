// What kind of picture a file holds and its size in pixels, from its bytes
// alone: PNG, JPEG, GIF, WebP and AVIF. Each reader walks the format's
// structure as far as the size and checks that it holds together, within the
// bytes given; nothing is decoded, so no input costs more than one pass.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace image {

enum class Format { kPng, kJpeg, kGif, kWebp, kAvif };

struct Info {
  Format format;
  uint32_t width;
  uint32_t height;
  bool operator==(const Info&) const = default;
};

// The largest width or height taken; a side past it is no picture we keep.
inline constexpr uint32_t kMaxSide = 65535;

// The picture's format and size, or nothing when the bytes are none of the
// formats, or one whose structure breaks before the size is known (for PNG
// and GIF: anywhere up to the end, which must be the file's end).
std::optional<Info> Probe(std::string_view bytes);

// The file name extension for the format: "png", "jpg", "gif", "webp", "avif".
std::string_view Extension(Format format);

// Whether the bytes begin like an SVG document: XML text (after a byte order
// mark, white space, a declaration, comments or a doctype) whose first
// element is <svg>. Only to name the reason for a refusal.
bool LooksLikeSvg(std::string_view bytes);

}  // namespace image
