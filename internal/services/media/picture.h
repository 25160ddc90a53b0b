// What an upload becomes with libvips: the picture as kept (metadata gone,
// orientation applied) and its narrower WebP forms. Each format is read by
// its own loader, never by guessing, and the size is checked before any
// pixel is decoded.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/image/probe.h"

namespace media {

// Past this many pixels a picture is refused: decoding it would take
// hundreds of megabytes for a page that never shows it whole.
inline constexpr uint64_t kMaxPixels = 50'000'000;

// The widths the pages ask for; a form is never wider than its original.
inline constexpr std::array<uint32_t, 3> kFormWidths = {480, 960, 1440};

// Starts libvips once per process, with its operation cache off and the
// loaders that libvips itself calls untrusted (documents, SVG, ...) blocked.
void InitVips();

// The refusal of a picture that has too many pixels, or nothing.
std::optional<std::string> TooManyPixels(const image::Info& info);

struct Kept {
  std::string bytes;
  image::Info info;       // after the orientation was applied
  bool animated = false;  // several frames: kept as sent, no forms
};

// Why a picture is not kept: the text for the author, and what the decoder
// met (for the log; empty when the header alone decided).
struct Refusal {
  std::string message;
  std::string reason;
};

// The picture cleaned of its metadata (EXIF with its GPS position, XMP,
// IPTC, comments, colour profiles) and turned as its orientation says, in
// its own format.
std::expected<Kept, Refusal> Clean(std::string_view bytes);

struct Form {
  uint32_t width;
  uint32_t height;
  std::string webp;
};

// The widths of the forms of a picture `width` wide: the standard widths up
// to its own. A picture narrower than the narrowest has none: it is small
// enough as it is.
std::vector<uint32_t> FormWidthsFor(uint32_t width);

// What a stored picture's header says, without decoding it; nothing when it
// does not open (or is past the size limit).
struct Header {
  image::Info info;
  bool animated = false;
  // EXIF, XMP, IPTC, a colour profile, or an orientation to apply.
  bool has_metadata = false;
};
std::optional<Header> ReadHeader(std::string_view bytes);

// `webp` without its EXIF, XMP and ICC chunks (and their flags), which this
// libvips's WebP saver writes even when told to strip; anything that is not
// a whole WebP file comes back as it was.
std::string WithoutWebpMetadata(std::string_view webp);

// The WebP forms of a kept picture, narrowest first.
errors::Result<std::vector<Form>> MakeForms(const Kept& kept);

}  // namespace media
