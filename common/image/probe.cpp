#include "common/image/probe.h"

#include <array>
#include <cstddef>

namespace image {
namespace {

// Reads from the front of a byte range; every read checks what is left, and
// a failed one leaves the reader failed for good.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}

  bool Ok() const { return ok_; }
  size_t Left() const { return ok_ ? bytes_.size() - pos_ : 0; }
  bool AtEnd() const { return ok_ && pos_ == bytes_.size(); }

  std::string_view Take(size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) {
      ok_ = false;
      return {};
    }
    const std::string_view out = bytes_.substr(pos_, n);
    pos_ += n;
    return out;
  }
  void Skip(size_t n) { Take(n); }
  uint32_t U8() { return Unsigned(1, false); }
  uint32_t U16BE() { return Unsigned(2, false); }
  uint32_t U16LE() { return Unsigned(2, true); }
  uint32_t U24LE() { return Unsigned(3, true); }
  uint32_t U32BE() { return Unsigned(4, false); }
  uint32_t U32LE() { return Unsigned(4, true); }
  uint64_t U64BE() {
    const uint64_t high = U32BE();
    return (high << 32) | U32BE();
  }
  bool Expect(std::string_view text) { return Take(text.size()) == text && ok_; }

 private:
  uint32_t Unsigned(size_t n, bool little_endian) {
    const std::string_view raw = Take(n);
    uint32_t value = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      const auto byte = static_cast<uint8_t>(raw[little_endian ? raw.size() - 1 - i : i]);
      value = (value << 8) | byte;
    }
    return value;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

std::optional<Info> Sized(Format format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  return Info{format, width, height};
}

// --- PNG: the signature, then chunks (length, type, data, CRC) from IHDR to
// IEND, which ends the file.

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

uint32_t Crc32(std::string_view a, std::string_view b) {
  uint32_t c = 0xFFFFFFFFu;
  for (const std::string_view part : {a, b}) {
    for (const char ch : part) c = kCrcTable[(c ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

bool IsChunkType(std::string_view type) {
  for (const char c : type) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return type.size() == 4;
}

std::optional<Info> ProbePng(std::string_view bytes) {
  Reader in(bytes);
  if (!in.Expect(kPngSignature)) return std::nullopt;
  std::optional<Info> info;
  bool image_data = false;
  while (in.Ok()) {
    const uint32_t length = in.U32BE();
    const std::string_view type = in.Take(4);
    if (!in.Ok() || length > 0x7FFFFFFFu || !IsChunkType(type)) return std::nullopt;
    const std::string_view data = in.Take(length);
    const uint32_t crc = in.U32BE();
    if (!in.Ok() || crc != Crc32(type, data)) return std::nullopt;
    if (!info) {  // IHDR comes first, and only once
      if (type != "IHDR" || length != 13) return std::nullopt;
      Reader header(data);
      const uint32_t width = header.U32BE();
      const uint32_t height = header.U32BE();
      info = Sized(Format::kPng, width, height);
      if (!info) return std::nullopt;
    } else if (type == "IHDR") {
      return std::nullopt;
    } else if (type == "IDAT") {
      image_data = true;
    } else if (type == "IEND") {
      if (length != 0 || !image_data || !in.AtEnd()) return std::nullopt;
      return info;
    }
  }
  return std::nullopt;
}

// --- JPEG: SOI, then marker segments up to the frame header (SOFn) that holds
// the size, and on to the first scan; the file ends with EOI.

bool IsFrameMarker(uint32_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<Info> ProbeJpeg(std::string_view bytes) {
  if (bytes.size() < 4 || !bytes.ends_with("\xFF\xD9")) return std::nullopt;
  Reader in(bytes);
  if (!in.Expect("\xFF\xD8")) return std::nullopt;
  std::optional<Info> info;
  while (in.Ok()) {
    if (in.U8() != 0xFF) return std::nullopt;
    uint32_t marker = in.U8();
    while (in.Ok() && marker == 0xFF) marker = in.U8();  // fill bytes
    if (!in.Ok() || marker == 0x00 || marker == 0xD8 || marker == 0xD9) return std::nullopt;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    const uint32_t length = in.U16BE();
    if (length < 2) return std::nullopt;
    Reader segment(in.Take(length - 2));
    if (!in.Ok()) return std::nullopt;
    if (IsFrameMarker(marker)) {
      if (info) return std::nullopt;  // one frame
      segment.Skip(1);                // sample precision
      const uint32_t height = segment.U16BE();
      const uint32_t width = segment.U16BE();
      if (!segment.Ok()) return std::nullopt;
      info = Sized(Format::kJpeg, width, height);
      if (!info) return std::nullopt;  // a height of 0 waits for a DNL segment: not taken
    } else if (marker == 0xDA) {       // start of scan: entropy-coded data follows
      return info;
    }
  }
  return std::nullopt;
}

// --- GIF: header, logical screen, then blocks (extensions and images) up to
// the trailer, which ends the file.

bool SkipSubBlocks(Reader& in) {
  for (uint32_t size = in.U8(); in.Ok() && size != 0; size = in.U8()) in.Skip(size);
  return in.Ok();
}

size_t ColorTableBytes(uint32_t packed) {
  return (packed & 0x80) != 0 ? size_t{3} << ((packed & 0x07) + 1) : 0;
}

std::optional<Info> ProbeGif(std::string_view bytes) {
  Reader in(bytes);
  const std::string_view signature = in.Take(6);
  if (signature != "GIF87a" && signature != "GIF89a") return std::nullopt;
  const uint32_t width = in.U16LE();
  const uint32_t height = in.U16LE();
  const uint32_t packed = in.U8();
  in.Skip(2);  // background colour, aspect ratio
  in.Skip(ColorTableBytes(packed));
  const std::optional<Info> info = Sized(Format::kGif, width, height);
  if (!in.Ok() || !info) return std::nullopt;
  bool image = false;
  while (in.Ok()) {
    switch (in.U8()) {
      case 0x21:  // extension: label, sub-blocks
        in.Skip(1);
        if (!SkipSubBlocks(in)) return std::nullopt;
        break;
      case 0x2C: {  // image: position, size, flags, colour table, code size, data
        in.Skip(8);
        const uint32_t image_packed = in.U8();
        in.Skip(ColorTableBytes(image_packed));
        const uint32_t code_size = in.U8();
        if (!in.Ok() || code_size < 2 || code_size > 11 || !SkipSubBlocks(in)) return std::nullopt;
        image = true;
        break;
      }
      case 0x3B:  // trailer
        if (!image || !in.AtEnd()) return std::nullopt;
        return info;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// --- WebP: a RIFF file whose chunks fill it exactly; the first chunk (VP8,
// VP8L or VP8X) holds the size.

std::optional<Info> WebpSizeOf(std::string_view fourcc, std::string_view data) {
  Reader in(data);
  if (fourcc == "VP8 ") {
    const uint32_t tag = in.U24LE();
    if ((tag & 1) != 0 || !in.Expect("\x9D\x01\x2A")) return std::nullopt;  // a key frame
    const uint32_t width = in.U16LE() & 0x3FFF;
    const uint32_t height = in.U16LE() & 0x3FFF;
    if (!in.Ok()) return std::nullopt;
    return Sized(Format::kWebp, width, height);
  }
  if (fourcc == "VP8L") {
    if (in.U8() != 0x2F) return std::nullopt;
    const uint32_t bits = in.U32LE();
    if (!in.Ok() || (bits >> 29) != 0) return std::nullopt;  // version 0
    return Sized(Format::kWebp, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (fourcc == "VP8X") {
    in.Skip(4);  // flags, reserved
    const uint32_t width = in.U24LE() + 1;
    const uint32_t height = in.U24LE() + 1;
    if (!in.Ok()) return std::nullopt;
    return Sized(Format::kWebp, width, height);
  }
  return std::nullopt;
}

std::optional<Info> ProbeWebp(std::string_view bytes) {
  Reader in(bytes);
  if (!in.Expect("RIFF")) return std::nullopt;
  const uint32_t riff_size = in.U32LE();
  if (!in.Expect("WEBP") || riff_size != bytes.size() - 8) return std::nullopt;
  std::optional<Info> info;
  bool extended = false;
  bool frame = false;
  while (in.Ok() && !in.AtEnd()) {
    const std::string_view fourcc = in.Take(4);
    const uint32_t size = in.U32LE();
    const std::string_view data = in.Take(size);
    if ((size & 1) != 0) in.Skip(1);  // padding
    if (!in.Ok()) return std::nullopt;
    if (!info) {
      info = WebpSizeOf(fourcc, data);
      if (!info) return std::nullopt;
      extended = fourcc == "VP8X";
    } else if (fourcc == "VP8 " || fourcc == "VP8L" || fourcc == "ANMF") {
      frame = true;
    }
  }
  // A VP8X header announces the picture; a frame must follow it.
  if (!in.AtEnd() || !info || (extended && !frame)) return std::nullopt;
  return info;
}

// --- AVIF: ISO boxes that fill the file: ftyp with an AVIF brand, then meta,
// whose primary item (pitm) is linked (ipma) to an image size property (ispe)
// among the item properties (iprp/ipco); and the media data (mdat).

struct Box {
  std::string_view type;
  std::string_view body;
};

// The next box of `in`; a size of 0 runs to the end of `in`.
std::optional<Box> NextBox(Reader& in) {
  const size_t left = in.Left();
  uint64_t size = in.U32BE();
  const std::string_view type = in.Take(4);
  size_t header = 8;
  if (size == 1) {
    size = in.U64BE();
    header = 16;
  } else if (size == 0) {
    size = left;
  }
  if (!in.Ok() || size < header || size > left) return std::nullopt;
  const std::string_view body = in.Take(static_cast<size_t>(size) - header);
  if (!in.Ok()) return std::nullopt;
  return Box{type, body};
}

// The first child of type `type` among the boxes that fill `body`.
std::optional<std::string_view> FindChild(std::string_view body, std::string_view type) {
  Reader in(body);
  while (!in.AtEnd()) {
    const std::optional<Box> box = NextBox(in);
    if (!box) return std::nullopt;
    if (box->type == type) return box->body;
  }
  return std::nullopt;
}

bool HasAvifBrand(std::string_view ftyp) {
  if (ftyp.size() < 8 || ftyp.size() % 4 != 0) return false;
  for (size_t i = 0; i < ftyp.size(); i += 4) {
    if (i == 4) continue;  // the minor version
    const std::string_view brand = ftyp.substr(i, 4);
    if (brand == "avif" || brand == "avis") return true;
  }
  return false;
}

std::optional<uint32_t> PrimaryItem(std::string_view pitm) {
  Reader in(pitm);
  const uint32_t version = in.U8();
  in.Skip(3);
  const uint32_t id = version == 0 ? in.U16BE() : in.U32BE();
  if (!in.Ok()) return std::nullopt;
  return id;
}

// The body of the image size property (ispe) that ipma links to `item`; its
// links are 1-based indexes into the boxes of ipco.
std::optional<std::string_view> IspeOfItem(std::string_view ipco, std::string_view ipma,
                                           uint32_t item) {
  Reader in(ipma);
  const uint32_t version = in.U8();
  in.Skip(2);
  const uint32_t flags = in.U8();  // the lowest byte: bit 0 makes the links 16 bits wide
  const uint32_t entries = in.U32BE();
  for (uint32_t e = 0; in.Ok() && e < entries; ++e) {
    const uint32_t id = version < 1 ? in.U16BE() : in.U32BE();
    const uint32_t count = in.U8();
    for (uint32_t a = 0; in.Ok() && a < count; ++a) {
      const uint32_t index = (flags & 1) != 0 ? in.U16BE() & 0x7FFF : in.U8() & 0x7F;
      if (id != item || index == 0) continue;
      Reader properties(ipco);
      std::optional<Box> property;
      for (uint32_t i = 0; i < index; ++i) {
        property = NextBox(properties);
        if (!property) return std::nullopt;
      }
      if (property->type == "ispe") return property->body;
    }
  }
  return std::nullopt;
}

std::optional<Info> AvifSizeOf(std::string_view meta) {
  if (meta.size() < 4) return std::nullopt;
  meta.remove_prefix(4);  // version and flags
  const auto pitm = FindChild(meta, "pitm");
  const auto iprp = FindChild(meta, "iprp");
  if (!pitm || !iprp) return std::nullopt;
  const auto ipco = FindChild(*iprp, "ipco");
  const auto ipma = FindChild(*iprp, "ipma");
  const auto item = PrimaryItem(*pitm);
  if (!ipco || !ipma || !item) return std::nullopt;
  const auto ispe = IspeOfItem(*ipco, *ipma, *item);
  if (!ispe) return std::nullopt;
  Reader in(*ispe);
  in.Skip(4);  // version and flags
  const uint32_t width = in.U32BE();
  const uint32_t height = in.U32BE();
  if (!in.Ok()) return std::nullopt;
  return Sized(Format::kAvif, width, height);
}

std::optional<Info> ProbeAvif(std::string_view bytes) {
  Reader in(bytes);
  const std::optional<Box> ftyp = NextBox(in);
  if (!ftyp || ftyp->type != "ftyp" || !HasAvifBrand(ftyp->body)) return std::nullopt;
  std::optional<Info> info;
  bool media = false;
  while (!in.AtEnd()) {
    const std::optional<Box> box = NextBox(in);
    if (!box) return std::nullopt;
    if (box->type == "meta") {
      if (info) return std::nullopt;
      info = AvifSizeOf(box->body);
      if (!info) return std::nullopt;
    } else if (box->type == "mdat") {
      media = true;
    }
  }
  if (!media) return std::nullopt;
  return info;
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Info> Probe(std::string_view bytes) {
  if (bytes.starts_with(kPngSignature)) return ProbePng(bytes);
  if (bytes.starts_with("\xFF\xD8\xFF")) return ProbeJpeg(bytes);
  if (bytes.starts_with("GIF8")) return ProbeGif(bytes);
  if (bytes.starts_with("RIFF")) return ProbeWebp(bytes);
  if (bytes.size() >= 8 && bytes.substr(4, 4) == "ftyp") return ProbeAvif(bytes);
  return std::nullopt;
}

std::string_view Extension(Format format) {
  switch (format) {
    case Format::kPng:
      return "png";
    case Format::kJpeg:
      return "jpg";
    case Format::kGif:
      return "gif";
    case Format::kWebp:
      return "webp";
    case Format::kAvif:
      return "avif";
  }
  return "bin";
}

bool LooksLikeSvg(std::string_view bytes) {
  std::string_view text = bytes.substr(0, 4096);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (;;) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    if (text.starts_with("<!--")) {
      const size_t end = text.find("-->");
      if (end == std::string_view::npos) return false;
      text.remove_prefix(end + 3);
    } else if (text.starts_with("<?") || text.starts_with("<!")) {
      const size_t end = text.find('>');
      if (end == std::string_view::npos) return false;
      text.remove_prefix(end + 1);
    } else {
      if (!StartsWithIgnoreCase(text, "<svg") || text.size() < 5) return false;
      const char next = text[4];
      return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '>' ||
             next == '/';
    }
  }
}

}  // namespace image
