// The pictures libvips keeps and makes: hostile files refused before or
// while decoding, metadata gone from what is kept (read back with exiftool),
// orientation applied, and forms of the widths the pages ask for.
#include "internal/services/media/picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>
#include <zlib.h>

#include <boost/json.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "internal/services/media/testing.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(CleanTest, RefusesHostileFiles) {
  const std::string jpeg = testing::Jpeg(200, 100);
  const struct {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"text", "<!doctype html><p>hi</p>", "повреждён"},
      {"a PNG signature on noise", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'),
       "повреждён"},
      {"a JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), "повреждён"},
      {"a JPEG whose scan is noise",
       jpeg.substr(0, jpeg.size() / 2) + std::string(jpeg.size() / 2, '\x55'), "повреждён"},
      // Header only, a few bytes of data: a decoder would fail on the data,
      // so the size refusal shows that the header alone decided.
      {"a 20000 x 20000 PNG", testing::PngHeaderOnly(20000, 20000), "20000 × 20000"},
      {"a PNG just past the limit", testing::PngHeaderOnly(7072, 7072), "Мпикс"},
      {"a JPEG that says 10000 x 6000", testing::WithJpegSize(jpeg, 10000, 6000), "Мпикс"},
      // Each frame is within the limit, all four are not: refused before any
      // frame is decoded (there is nothing to decode).
      {"an animation of four 4000 x 4000 frames", testing::GifHeaderOnly(4000, 4000, 4),
       "кадров 4"},
      // At the limit the header passes, and the missing data is what fails.
      {"a PNG of 50 megapixels without its data", testing::PngHeaderOnly(10000, 5000), "повреждён"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto kept = Clean(c.bytes);
    ASSERT_FALSE(kept.has_value());
    const std::string& message = kept.error().message;
    EXPECT_THAT(message, HasSubstr(c.says));
    // The author's sentence alone: what the decoder said goes to the log.
    EXPECT_TRUE(message.ends_with("Загрузите другой файл.") ||
                message.ends_with("загрузите снова."))
        << message;
  }
}

TEST(CleanTest, KeepsEachFormatInItsOwnFormat) {
  for (const image::Format format :
       {image::Format::kJpeg, image::Format::kPng, image::Format::kGif, image::Format::kWebp}) {
    SCOPED_TRACE(std::string(image::Extension(format)));
    const auto kept = Clean(testing::Encode(testing::Gradient(64, 32).get(), format));
    ASSERT_TRUE(kept.has_value()) << kept.error().message;
    EXPECT_EQ(kept->info, (image::Info{format, 64, 32}));
    EXPECT_EQ(image::Probe(kept->bytes), kept->info);
    EXPECT_FALSE(kept->animated);
    EXPECT_FALSE(testing::HasMetadata(kept->bytes));
  }
}

// A phone's photo: GPS position, camera, and an orientation that says the
// pixels stand on their side.
TEST(CleanTest, StripsTheMetadataAndTurnsThePictureUpright) {
  const fs::path dir = fs::temp_directory_path() / ("picture-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string photo =
      testing::WithExif(testing::Jpeg(64, 32, /*left_dark=*/true), dir / "photo.jpg",
                        {"-GPSLatitude=55.7558", "-GPSLatitudeRef=N", "-GPSLongitude=37.6173",
                         "-GPSLongitudeRef=E", "-Make=Phone", "-Orientation=6", "-n"});
  ASSERT_THAT(boost::json::serialize(testing::ExifTags(photo, dir / "in.jpg")),
              HasSubstr("GPSLatitude"));

  const auto kept = Clean(photo);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  const auto tags = testing::ExifTags(kept->bytes, dir / "out.jpg");
  for (const char* tag : {"GPSLatitude", "GPSLongitude", "GPSPosition", "Make", "Orientation"}) {
    EXPECT_FALSE(tags.contains(tag)) << tag << " is still there: " << tags;
  }
  // Turned a quarter clockwise: the dark left half is now on top.
  EXPECT_EQ(kept->info, (image::Info{image::Format::kJpeg, 32, 64}));
  EXPECT_LT(testing::Brightness(kept->bytes, 16, 8), 60);
  EXPECT_GT(testing::Brightness(kept->bytes, 16, 56), 190);
  fs::remove_all(dir);
}

TEST(FormsTest, WidthsGoUpToTheOriginalsOwn) {
  const struct {
    uint32_t width;
    std::vector<uint32_t> forms;
  } cases[] = {
      {1, {}},
      {479, {}},
      {480, {480}},
      {959, {480}},
      {960, {480, 960}},
      {1200, {480, 960}},
      {1440, {480, 960, 1440}},
      {4000, {480, 960, 1440}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormWidthsFor(c.width), c.forms) << c.width;
  }
}

TEST(FormsTest, AreWebPOfTheProportionsWithoutMetadata) {
  const std::string photo = testing::Jpeg(1200, 630);
  const auto kept = Clean(photo);
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  const auto forms = MakeForms(*kept);
  ASSERT_TRUE(forms.has_value()) << forms.error().Message();
  std::vector<image::Info> sizes;
  for (const Form& form : *forms) {
    const auto info = image::Probe(form.webp);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*info, (image::Info{image::Format::kWebp, form.width, form.height}));
    sizes.push_back(*info);
    EXPECT_FALSE(testing::HasMetadata(form.webp));
  }
  EXPECT_EQ(sizes, (std::vector<image::Info>{{image::Format::kWebp, 480, 252},
                                             {image::Format::kWebp, 960, 504}}));
  // The narrowest form is what a phone's thumbnail loads: far below the
  // original's bytes.
  EXPECT_LT(forms->front().webp.size() * 3, photo.size());
}

TEST(FormsTest, AnAnimationIsKeptWholeWithoutForms) {
  const auto kept = Clean(testing::AnimatedGif(24, 16, 3));
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  EXPECT_TRUE(kept->animated);
  EXPECT_EQ(kept->info, (image::Info{image::Format::kGif, 24, 16}));
  const auto forms = MakeForms(*kept);
  ASSERT_TRUE(forms.has_value());
  EXPECT_TRUE(forms->empty());
}

}  // namespace
}  // namespace media
