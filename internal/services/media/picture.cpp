#include "internal/services/media/picture.h"

#include <vips/vips.h>

#include <memory>
#include <mutex>

namespace media {
namespace {

struct ObjectUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using Image = std::unique_ptr<VipsImage, ObjectUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

constexpr std::string_view kUnreadable =
    "Файл повреждён или обрезан: изображение в нём не читается. Загрузите другой файл.";

// What the decoder said last; libvips keeps one error buffer per process,
// so it is taken and cleared in one call.
std::string VipsReason() {
  const std::unique_ptr<char, GFree> text(vips_error_buffer_copy());
  std::string reason = text ? text.get() : "";
  while (!reason.empty() && reason.back() == '\n') reason.pop_back();
  return reason;
}

Refusal Unreadable() { return Refusal{std::string(kUnreadable), VipsReason()}; }

errors::Error VipsError(std::string_view what) {
  return errors::Error(std::string(what) + ": " + VipsReason());
}

// Opens `bytes` with the loader of `format` alone. Pixels are read later, by
// the saver, which is where a truncated or broken file fails.
Image Load(std::string_view bytes, image::Format format, bool all_frames) {
  void* data = const_cast<char*>(bytes.data());  // the loaders only read it
  VipsImage* out = nullptr;
  const int n = all_frames ? -1 : 1;
  int status = -1;
  switch (format) {
    case image::Format::kJpeg:
      status =
          vips_jpegload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case image::Format::kPng:
      status =
          vips_pngload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
    case image::Format::kGif:
      status = vips_gifload_buffer(data, bytes.size(), &out, "n", n, "fail_on", VIPS_FAIL_ON_ERROR,
                                   nullptr);
      break;
    case image::Format::kWebp:
      status = vips_webpload_buffer(data, bytes.size(), &out, "n", n, "fail_on", VIPS_FAIL_ON_ERROR,
                                    nullptr);
      break;
    case image::Format::kAvif:
      status =
          vips_heifload_buffer(data, bytes.size(), &out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      break;
  }
  if (status != 0) {
    if (out != nullptr) g_object_unref(out);
    return nullptr;
  }
  return Image(out);
}

int Pages(VipsImage* image) {
  int pages = 1;
  if (vips_image_get_typeof(image, VIPS_META_N_PAGES) != 0 &&
      vips_image_get_int(image, VIPS_META_N_PAGES, &pages) != 0) {
    pages = 1;
  }
  return pages;
}

// A copy of `image` without its metadata fields, but those an animation
// needs. The savers' own "strip" is asked for too, but this libvips's WebP
// saver still writes the EXIF block it is given.
Image WithoutMetadata(VipsImage* image) {
  VipsImage* copy = nullptr;
  if (vips_copy(image, &copy, nullptr) != 0) return nullptr;
  Image out(copy);
  std::unique_ptr<gchar*, void (*)(gchar**)> fields(vips_image_get_fields(out.get()), g_strfreev);
  for (gchar** field = fields.get(); field != nullptr && *field != nullptr; ++field) {
    const std::string_view name = *field;
    if (name == VIPS_META_PAGE_HEIGHT || name == VIPS_META_N_PAGES || name == "delay" ||
        name == "loop" || name == "gif-delay" || name == "gif-loop") {
      continue;
    }
    (void)vips_image_remove(out.get(), *field);  // false for the built-in fields: kept
  }
  return out;
}

// Encodes `image` in `format` with every metadata field left out; nothing
// when the pixels cannot be decoded (the reason stays in libvips's buffer).
std::optional<std::string> Save(VipsImage* source, image::Format format) {
  const Image stripped = WithoutMetadata(source);
  if (!stripped) return std::nullopt;
  VipsImage* const image = stripped.get();
  void* buffer = nullptr;
  size_t size = 0;
  int status = -1;
  switch (format) {
    case image::Format::kJpeg:
      status = vips_jpegsave_buffer(image, &buffer, &size, "strip", TRUE, "Q", 90, nullptr);
      break;
    case image::Format::kPng:
      status = vips_pngsave_buffer(image, &buffer, &size, "strip", TRUE, nullptr);
      break;
    case image::Format::kGif:
      status = vips_gifsave_buffer(image, &buffer, &size, "strip", TRUE, nullptr);
      break;
    case image::Format::kWebp:
      status = vips_webpsave_buffer(image, &buffer, &size, "strip", TRUE, "Q", 90, nullptr);
      break;
    case image::Format::kAvif:
      status = vips_heifsave_buffer(image, &buffer, &size, "strip", TRUE, "compression",
                                    VIPS_FOREIGN_HEIF_COMPRESSION_AV1, nullptr);
      break;
  }
  const std::unique_ptr<void, GFree> owned(buffer);
  if (status != 0) return std::nullopt;
  const std::string_view saved(static_cast<const char*>(buffer), size);
  if (format == image::Format::kWebp) return WithoutWebpMetadata(saved);
  return std::string(saved);
}

uint32_t ReadLe32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

void WriteLe32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

}  // namespace

std::string WithoutWebpMetadata(std::string_view webp) {
  constexpr size_t kHeader = 12;  // "RIFF", size, "WEBP"
  if (webp.size() < kHeader || webp.substr(0, 4) != "RIFF" || webp.substr(8, 4) != "WEBP") {
    return std::string(webp);
  }
  std::string out(webp.substr(0, kHeader));
  size_t vp8x = std::string::npos;
  for (size_t at = kHeader; at + 8 <= webp.size();) {
    const std::string_view type = webp.substr(at, 4);
    const size_t padded = (size_t{ReadLe32(webp, at + 4)} + 1) & ~size_t{1};
    if (padded > webp.size() - at - 8) return std::string(webp);  // broken: left to the reader
    if (type != "EXIF" && type != "XMP " && type != "ICCP") {
      if (type == "VP8X") vp8x = out.size();
      out.append(webp.substr(at, 8 + padded));
    }
    at += 8 + padded;
  }
  if (vp8x != std::string::npos && vp8x + 8 < out.size()) {
    constexpr unsigned char kIcc = 0x20, kExif = 0x08, kXmp = 0x04;
    out[vp8x + 8] =
        static_cast<char>(static_cast<unsigned char>(out[vp8x + 8]) & ~(kIcc | kExif | kXmp));
  }
  WriteLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
  return out;
}

void InitVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Whatever fails here fails again, with its reason, at the first load.
    (void)VIPS_INIT("velmora");
    vips_cache_set_max(0);
    vips_concurrency_set(2);
    vips_block_untrusted_set(TRUE);
    // A broken upload is refused with its reason in our own log; the
    // decoder's warnings on standard error would only repeat it.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
        nullptr);
  });
}

std::optional<std::string> TooManyPixels(const image::Info& info) {
  const uint64_t pixels = uint64_t{info.width} * info.height;
  if (pixels <= kMaxPixels) return std::nullopt;
  return "Изображение слишком большое: " + std::to_string(info.width) + " × " +
         std::to_string(info.height) + " точек (" + std::to_string(pixels / 1'000'000) +
         " Мпикс), а принимается не более " + std::to_string(kMaxPixels / 1'000'000) +
         " Мпикс. Уменьшите его и загрузите снова.";
}

std::expected<Kept, Refusal> Clean(std::string_view bytes) {
  InitVips();
  const std::optional<image::Info> probed = image::Probe(bytes);
  if (!probed) return std::unexpected(Refusal{std::string(kUnreadable), "not a whole picture"});
  if (auto refusal = TooManyPixels(*probed)) {
    return std::unexpected(Refusal{std::move(*refusal), ""});
  }

  const bool may_animate =
      probed->format == image::Format::kGif || probed->format == image::Format::kWebp;
  Image image = Load(bytes, probed->format, may_animate);
  if (!image) return std::unexpected(Unreadable());
  const int pages = Pages(image.get());
  const int page_height = vips_image_get_page_height(image.get());
  // The decoder's own reading of the header must agree with ours, or the
  // file says two things and is not kept.
  if (static_cast<uint32_t>(vips_image_get_width(image.get())) != probed->width ||
      static_cast<uint32_t>(pages > 1 ? page_height : vips_image_get_height(image.get())) !=
          probed->height) {
    return std::unexpected(Refusal{std::string(kUnreadable), "the decoder reads another size"});
  }
  // An animation is decoded frame by frame, and every frame counts.
  if (const uint64_t all = uint64_t{probed->width} * probed->height * static_cast<uint64_t>(pages);
      pages > 1 && all > kMaxPixels) {
    return std::unexpected(Refusal{
        "Анимация слишком большая: кадров " + std::to_string(pages) + ", каждый " +
            std::to_string(probed->width) + " × " + std::to_string(probed->height) + " точек (" +
            std::to_string(all / 1'000'000) + " Мпикс во всех кадрах), а принимается не более " +
            std::to_string(kMaxPixels / 1'000'000) + " Мпикс. Уменьшите её и загрузите снова.",
        ""});
  }
  if (pages == 1) {
    VipsImage* turned = nullptr;
    if (vips_autorot(image.get(), &turned, nullptr) != 0) {
      return std::unexpected(Unreadable());
    }
    image.reset(turned);
  }
  auto saved = Save(image.get(), probed->format);
  if (!saved) return std::unexpected(Unreadable());
  Kept kept{
      .bytes = std::move(*saved),
      .info = {probed->format, static_cast<uint32_t>(vips_image_get_width(image.get())),
               static_cast<uint32_t>(pages > 1 ? page_height : vips_image_get_height(image.get()))},
      .animated = pages > 1};
  return kept;
}

std::vector<uint32_t> FormWidthsFor(uint32_t width) {
  std::vector<uint32_t> widths;
  for (const uint32_t standard : kFormWidths) {
    if (standard <= width) widths.push_back(standard);
  }
  return widths;
}

std::optional<Header> ReadHeader(std::string_view bytes) {
  InitVips();
  const std::optional<image::Info> probed = image::Probe(bytes);
  if (!probed || TooManyPixels(*probed)) return std::nullopt;
  const bool may_animate =
      probed->format == image::Format::kGif || probed->format == image::Format::kWebp;
  // Nothing is decoded: the loaders read the header when the image opens.
  const Image image = Load(bytes, probed->format, may_animate);
  if (!image) {
    vips_error_clear();
    return std::nullopt;
  }
  int orientation = 1;
  if (vips_image_get_typeof(image.get(), VIPS_META_ORIENTATION) != 0 &&
      vips_image_get_int(image.get(), VIPS_META_ORIENTATION, &orientation) != 0) {
    orientation = 1;
  }
  bool metadata = orientation != 1;
  for (const char* name :
       {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_ICC_NAME}) {
    metadata = metadata || vips_image_get_typeof(image.get(), name) != 0;
  }
  return Header{*probed, Pages(image.get()) > 1, metadata};
}

errors::Result<std::vector<Form>> MakeForms(const Kept& kept) {
  InitVips();
  std::vector<Form> forms;
  if (kept.animated) return forms;
  for (const uint32_t width : FormWidthsFor(kept.info.width)) {
    VipsImage* out = nullptr;
    if (vips_thumbnail_buffer(const_cast<char*>(kept.bytes.data()), kept.bytes.size(), &out,
                              static_cast<int>(width), "height", VIPS_MAX_COORD, "size",
                              VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr) != 0) {
      return errors::Fail(VipsError("resize"));
    }
    const Image resized(out);
    const Image form = WithoutMetadata(resized.get());
    void* buffer = nullptr;
    size_t size = 0;
    if (!form ||
        vips_webpsave_buffer(form.get(), &buffer, &size, "strip", TRUE, "Q", 75, nullptr) != 0) {
      return errors::Fail(VipsError("encode WebP"));
    }
    const std::unique_ptr<void, GFree> owned(buffer);
    forms.push_back({static_cast<uint32_t>(vips_image_get_width(form.get())),
                     static_cast<uint32_t>(vips_image_get_height(form.get())),
                     WithoutWebpMetadata({static_cast<const char*>(buffer), size})});
  }
  return forms;
}

}  // namespace media
