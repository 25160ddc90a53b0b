// The probe against pictures made by real encoders (testdata/make.sh), each
// 5 wide and 3 high, and against what hostile uploads look like.
#include "common/image/probe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace image {
namespace {

using namespace std::string_literals;

std::string ReadSample(const std::string& name) {
  std::ifstream in("testdata/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

const struct {
  const char* file;
  Format format;
} kSamples[] = {
    {"png-plain.png", Format::kPng},       {"png-interlaced.png", Format::kPng},
    {"jpeg-baseline.jpg", Format::kJpeg},  {"jpeg-progressive.jpg", Format::kJpeg},
    {"gif-plain.gif", Format::kGif},       {"webp-lossy.webp", Format::kWebp},
    {"webp-lossless.webp", Format::kWebp}, {"webp-extended.webp", Format::kWebp},
    {"avif-plain.avif", Format::kAvif},
};

TEST(ProbeTest, ReadsFormatAndSizeOfEveryLayout) {
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    const std::string bytes = ReadSample(sample.file);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Probe(bytes), (Info{sample.format, 5, 3}));
    EXPECT_FALSE(LooksLikeSvg(bytes));
  }
}

// A picture cut short, or one with a page behind it, is no picture: the
// formats whose end we walk to refuse both, and every one refuses a cut
// before its size.
TEST(ProbeTest, RefusesPicturesCutShortOrWithMoreBehind) {
  for (const auto& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    const std::string bytes = ReadSample(sample.file);
    for (size_t size = 0; size < bytes.size(); ++size) {
      ASSERT_EQ(Probe(std::string_view(bytes).substr(0, size)), std::nullopt) << "cut at " << size;
    }
    EXPECT_EQ(Probe(bytes + "<script>alert(1)</script>"), std::nullopt);
  }
}

TEST(ProbeTest, RefusesWhatOnlyLooksLikeAPicture) {
  const std::string png = ReadSample("png-plain.png");
  std::string bad_crc = png;
  bad_crc[29] ^= 1;  // a byte of IHDR's CRC
  std::string jpeg_no_height = ReadSample("jpeg-baseline.jpg");
  const size_t sof = jpeg_no_height.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  jpeg_no_height[sof + 5] = jpeg_no_height[sof + 6] = 0;  // height from a later DNL segment
  std::string webp_size = ReadSample("webp-lossy.webp");
  webp_size[4] ^= 2;  // the RIFF size no longer matches the file
  std::string avif_brand = ReadSample("avif-plain.avif");
  for (const size_t at : {8u, 16u}) avif_brand.replace(at, 4, "heic");  // major and compatible

  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"an HTML page", "<!doctype html><script>alert(1)</script>"},
      {"the PNG signature before HTML", png.substr(0, 8) + "<html><script>alert(1)</script>"},
      {"a PNG whose header fails its CRC", bad_crc},
      {"a PNG without its IHDR", png.substr(0, 8) + png.substr(33)},
      {"a JPEG start before HTML", "\xFF\xD8\xFF<html></html>\xFF\xD9"},
      {"a JPEG whose height comes later", jpeg_no_height},
      {"a GIF header before HTML", "GIF89a\x05\x00\x03\x00\x00\x00\x00<html>"s},
      {"a WebP whose RIFF size is wrong", webp_size},
      {"ISO boxes without an AVIF brand", avif_brand},
      {"an SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Probe(c.bytes), std::nullopt);
  }
}

TEST(ProbeTest, TellsSvgFromOtherText) {
  const struct {
    const char* text;
    bool svg;
  } cases[] = {
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
      {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<!-- made by hand -->\n"
       "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"svg11.dtd\">\n<SVG>",
       true},
      {"<svg>", true},
      {"<svgx>", false},
      {"<html><svg></svg></html>", false},
      {"<!-- never closed <svg>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LooksLikeSvg(c.text), c.svg);
  }
}

}  // namespace
}  // namespace image
