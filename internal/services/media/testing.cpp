#include "internal/services/media/testing.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "internal/services/media/picture.h"

namespace media::testing {
namespace {

namespace fs = std::filesystem;

// Takes the address, not the pointer: the call that fills it is an argument
// of the same call, and arguments are evaluated in no set order.
ImagePtr Check(int status, VipsImage** out) {
  if (status != 0) throw std::runtime_error(vips_error_buffer());
  return ImagePtr(*out);
}

void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
  const uint32_t length = htonl(static_cast<uint32_t>(data.size()));
  png.append(reinterpret_cast<const char*>(&length), 4);
  const std::string body = std::string(type) + std::string(data);
  png += body;
  const uint32_t crc = htonl(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  png.append(reinterpret_cast<const char*>(&crc), 4);
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command + "\n" + out);
  return out;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

ImagePtr Gradient(int width, int height) {
  InitVips();
  VipsImage* xyz = nullptr;
  const ImagePtr coords = Check(vips_xyz(&xyz, width, height, nullptr), &xyz);
  VipsImage* sum = nullptr;
  VipsImage* x = nullptr;
  VipsImage* y = nullptr;
  const ImagePtr xs = Check(vips_extract_band(coords.get(), &x, 0, nullptr), &x);
  const ImagePtr ys = Check(vips_extract_band(coords.get(), &y, 1, nullptr), &y);
  const ImagePtr added = Check(vips_add(xs.get(), ys.get(), &sum, nullptr), &sum);
  VipsImage* scaled = nullptr;
  const ImagePtr level = Check(
      vips_linear1(added.get(), &scaled, 255.0 / (width + height), 0.0, "uchar", TRUE, nullptr),
      &scaled);
  VipsImage* rgb = nullptr;
  VipsImage* bands[] = {level.get(), level.get(), level.get()};
  return Check(vips_bandjoin(bands, &rgb, 3, nullptr), &rgb);
}

std::string Encode(VipsImage* image, image::Format format) {
  void* buffer = nullptr;
  size_t size = 0;
  int status = -1;
  switch (format) {
    case image::Format::kJpeg:
      status = vips_jpegsave_buffer(image, &buffer, &size, "Q", 90, nullptr);
      break;
    case image::Format::kPng:
      status = vips_pngsave_buffer(image, &buffer, &size, nullptr);
      break;
    case image::Format::kGif:
      status = vips_gifsave_buffer(image, &buffer, &size, nullptr);
      break;
    case image::Format::kWebp:
      status = vips_webpsave_buffer(image, &buffer, &size, nullptr);
      break;
    case image::Format::kAvif:
      status = vips_heifsave_buffer(image, &buffer, &size, "compression",
                                    VIPS_FOREIGN_HEIF_COMPRESSION_AV1, nullptr);
      break;
  }
  if (status != 0) throw std::runtime_error(vips_error_buffer());
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

std::string Jpeg(int width, int height, bool left_dark) {
  InitVips();
  if (left_dark) {
    const auto flat = [&](double level) {
      VipsImage* black = nullptr;
      const ImagePtr base =
          Check(vips_black(&black, width / 2, height, "bands", 3, nullptr), &black);
      VipsImage* out = nullptr;
      return Check(vips_linear1(base.get(), &out, 1.0, level, "uchar", TRUE, nullptr), &out);
    };
    const ImagePtr dark = flat(20);
    const ImagePtr light = flat(230);
    VipsImage* joined = nullptr;
    const ImagePtr halves = Check(
        vips_join(dark.get(), light.get(), &joined, VIPS_DIRECTION_HORIZONTAL, nullptr), &joined);
    return Encode(halves.get(), image::Format::kJpeg);
  }
  VipsImage* noise = nullptr;
  const ImagePtr grain =
      Check(vips_gaussnoise(&noise, width, height, "sigma", 40.0, "mean", 0.0, nullptr), &noise);
  VipsImage* blurred = nullptr;
  const ImagePtr soft = Check(vips_gaussblur(grain.get(), &blurred, 1.2, nullptr), &blurred);
  const ImagePtr base = Gradient(width, height);
  VipsImage* sum = nullptr;
  const ImagePtr photo = Check(vips_add(base.get(), soft.get(), &sum, nullptr), &sum);
  VipsImage* cast = nullptr;
  const ImagePtr bytes = Check(vips_cast(photo.get(), &cast, VIPS_FORMAT_UCHAR, nullptr), &cast);
  return Encode(bytes.get(), image::Format::kJpeg);
}

std::string PngHeaderOnly(uint32_t width, uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr(13, '\0');
  const uint32_t w = htonl(width);
  const uint32_t h = htonl(height);
  ihdr.replace(0, 4, reinterpret_cast<const char*>(&w), 4);
  ihdr.replace(4, 4, reinterpret_cast<const char*>(&h), 4);
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 2;  // truecolour
  AppendChunk(png, "IHDR", ihdr);
  AppendChunk(png, "IDAT", std::string("\x78\x9c\x03\x00", 4));
  AppendChunk(png, "IEND", "");
  return png;
}

std::string GifHeaderOnly(uint16_t width, uint16_t height, int frames) {
  const auto le16 = [](uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  };
  std::string gif = "GIF89a" + le16(width) + le16(height);
  gif += std::string("\x80\x00\x00", 3);              // two colours, no aspect ratio
  gif += std::string("\x00\x00\x00\xff\xff\xff", 6);  // black, white
  for (int i = 0; i < frames; ++i) {
    gif += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8);  // 0.1 s a frame
    gif += "\x2c" + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0');
    // Code size 2: a clear code and the end code, and nothing between.
    gif += std::string("\x02\x01\x2c\x00", 4);
  }
  return gif + "\x3b";
}

std::string WithJpegSize(std::string jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    const size_t length =
        static_cast<unsigned char>(jpeg[i + 2]) * 256u + static_cast<unsigned char>(jpeg[i + 3]);
    if (marker == 0xC0 || marker == 0xC2) {
      jpeg[i + 5] = static_cast<char>(height >> 8);
      jpeg[i + 6] = static_cast<char>(height & 0xFF);
      jpeg[i + 7] = static_cast<char>(width >> 8);
      jpeg[i + 8] = static_cast<char>(width & 0xFF);
      return jpeg;
    }
    i += 2 + length;
  }
  throw std::runtime_error("no frame header");
}

std::string AnimatedGif(int width, int height, int frames) {
  InitVips();
  std::vector<ImagePtr> pages;
  std::vector<VipsImage*> raw;
  for (int i = 0; i < frames; ++i) {
    VipsImage* black = nullptr;
    const ImagePtr base = Check(vips_black(&black, width, height, "bands", 3, nullptr), &black);
    VipsImage* shade = nullptr;
    pages.push_back(Check(
        vips_linear1(base.get(), &shade, 1.0, 60.0 * i + 20, "uchar", TRUE, nullptr), &shade));
    raw.push_back(pages.back().get());
  }
  VipsImage* joined = nullptr;
  const ImagePtr strip =
      Check(vips_arrayjoin(raw.data(), &joined, frames, "across", 1, nullptr), &joined);
  VipsImage* copy = nullptr;
  const ImagePtr animated = Check(vips_copy(strip.get(), &copy, nullptr), &copy);
  vips_image_set_int(animated.get(), VIPS_META_PAGE_HEIGHT, height);
  vips_image_set_int(animated.get(), VIPS_META_N_PAGES, frames);
  std::vector<int> delays(static_cast<size_t>(frames), 100);
  vips_image_set_array_int(animated.get(), "delay", delays.data(), frames);
  return Encode(animated.get(), image::Format::kGif);
}

std::string WithExif(const std::string& bytes, const fs::path& path,
                     const std::vector<std::string>& args) {
  std::ofstream(path, std::ios::binary) << bytes;
  std::string command = "exiftool -q -overwrite_original";
  for (const auto& arg : args) command += " " + Quoted(arg);
  Run(command + " " + Quoted(path.string()) + " 2>&1");
  return ReadFile(path);
}

boost::json::object ExifTags(const std::string& bytes, const fs::path& path) {
  std::ofstream(path, std::ios::binary) << bytes;
  const auto value = boost::json::parse(Run("exiftool -json -n " + Quoted(path.string())));
  return value.as_array().at(0).as_object();
}

bool HasMetadata(const std::string& bytes) {
  InitVips();
  VipsImage* out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  const ImagePtr image = Check(out == nullptr ? -1 : 0, &out);
  for (const char* name :
       {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME, VIPS_META_IPTC_NAME, VIPS_META_ICC_NAME}) {
    if (vips_image_get_typeof(image.get(), name) != 0) return true;
  }
  return false;
}

double Brightness(const std::string& bytes, int x, int y) {
  InitVips();
  VipsImage* out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  const ImagePtr image = Check(out == nullptr ? -1 : 0, &out);
  double* values = nullptr;
  int n = 0;
  if (vips_getpoint(image.get(), &values, &n, x, y, nullptr) != 0 || n < 1) {
    throw std::runtime_error(vips_error_buffer());
  }
  const double value = values[0];
  g_free(values);
  return value;
}

}  // namespace media::testing
