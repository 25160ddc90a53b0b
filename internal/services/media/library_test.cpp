// The library on a real folder: an upload is kept cleaned and gets its forms
// from the worker, the index learns of them, and the rebuild brings older
// uploads (kept as they were sent) to the same state without touching what
// is current or what it cannot read.
#include "internal/services/media/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "internal/services/media/rebuild.h"
#include "internal/services/media/testing.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class LibraryTest : public ::testing::Test {
 protected:
  LibraryTest() : root_(fs::temp_directory_path() / ("media-library-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
  }
  ~LibraryTest() override {
    fs::remove_all(root_);
    fs::remove(root_.string() + "-exif.jpg");
    fs::remove(root_.string() + "-read.jpg");
  }

  std::set<std::string> Files() const {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file()) files.insert(fs::relative(entry, root_).generic_string());
    }
    return files;
  }
  std::string Read(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& relative, const std::string& bytes) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string GpsPhoto(int width, int height) const {
    fs::create_directories(root_.parent_path());
    return testing::WithExif(testing::Jpeg(width, height), root_.string() + "-exif.jpg",
                             {"-GPSLatitude=55.7558", "-GPSLatitudeRef=N", "-n"});
  }
  bool HasGps(const std::string& bytes) const {
    return testing::ExifTags(bytes, root_.string() + "-read.jpg").contains("GPSLatitude");
  }

  const fs::path root_;
};

TEST_F(LibraryTest, KeepsTheCleanedPictureAndMakesItsFormsBesideIt) {
  Library library(root_, "/uploads");
  ASSERT_TRUE(library.Prepare().has_value());
  const std::string photo = GpsPhoto(1200, 630);
  ASSERT_TRUE(HasGps(photo));

  const auto kept = library.Keep(photo);
  ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  EXPECT_EQ(kept->width, 1200u);
  EXPECT_EQ(kept->height, 630u);
  // Named by what was sent, so sending it again finds it.
  const std::string name = ContentName(photo);
  ASSERT_THAT(kept->url, ::testing::MatchesRegex("/uploads/[0-9]{4}/[0-9]{2}/" + name + "\\.jpg"));
  const std::string folder = kept->url.substr(std::string("/uploads/").size(), 8);
  EXPECT_FALSE(HasGps(Read(folder + name + ".jpg")));

  library.WaitIdle();
  const auto forms = library.Index().Find(kept->url);
  ASSERT_NE(forms, nullptr);
  const std::string url_folder = "/uploads/" + folder;
  EXPECT_EQ(*forms, (Forms{{480, 252, url_folder + name + "-480x252.webp"},
                           {960, 504, url_folder + name + "-960x504.webp"}}));
  EXPECT_EQ(Files(), (std::set<std::string>{folder + name + ".jpg", folder + name + "-480x252.webp",
                                            folder + name + "-960x504.webp"}));

  // The same bytes again: the same address, nothing new.
  const auto again = library.Keep(photo);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->url, kept->url);
  library.WaitIdle();
  EXPECT_EQ(Files().size(), 3u);

  // A library started later reads the forms from the folder.
  Library restarted(root_, "/uploads");
  ASSERT_TRUE(restarted.Prepare().has_value());
  ASSERT_NE(restarted.Index().Find(kept->url), nullptr);
  EXPECT_EQ(*restarted.Index().Find(kept->url), *forms);
  EXPECT_EQ(restarted.Index().Find("https://elsewhere.example/a.jpg"), nullptr);
}

// A photo uploaded before uploads were cleaned, sent again: it keeps its
// address, and what is kept there loses the position it carried.
TEST_F(LibraryTest, SendingAnOldUploadAgainCleansItWhereItIs) {
  const std::string photo = GpsPhoto(1000, 500);
  const std::string old = "2026/11/" + ContentName(photo) + ".jpg";
  Write(old, photo);
  Library library(root_, "/uploads");
  ASSERT_TRUE(library.Prepare().has_value());

  const auto kept = library.Keep(photo);
  ASSERT_TRUE(kept.has_value()) << kept.error().Message();
  EXPECT_EQ(kept->url, "/uploads/" + old);
  EXPECT_FALSE(HasGps(Read(old)));
  library.WaitIdle();
  EXPECT_NE(library.Index().Find(kept->url), nullptr);
}

TEST_F(LibraryTest, RefusesWhatItCannotReadAndWritesNothing) {
  Library library(root_, "/uploads");
  ASSERT_TRUE(library.Prepare().has_value());
  const auto kept = library.Keep(testing::PngHeaderOnly(20000, 20000));
  ASSERT_FALSE(kept.has_value());
  EXPECT_TRUE(errors::Is(kept.error(), admin::kPictureRefused));
  EXPECT_THAT(kept.error().Message(), HasSubstr("20000 × 20000"));
  EXPECT_TRUE(Files().empty());
}

TEST_F(LibraryTest, RebuildCleansOldUploadsAndMakesTheirForms) {
  const std::string photo = GpsPhoto(1000, 500);
  const std::string broken = testing::Jpeg(64, 32).substr(0, 200);
  Write("2026/11/" + ContentName(photo) + ".jpg", photo);
  Write("2026/11/" + ContentName(broken) + ".jpg", broken);
  Write("2026/11/notes.txt", "not a picture");

  std::ostringstream out;
  const RebuildCounts first = Rebuild(root_, "/uploads", out);
  EXPECT_EQ(first.made, 1) << out.str();
  EXPECT_EQ(first.refused, 1) << out.str();
  EXPECT_EQ(first.failed, 0) << out.str();
  EXPECT_THAT(out.str(), HasSubstr(ContentName(photo) + ".jpg: cleaned, 2 forms"));
  EXPECT_THAT(out.str(), HasSubstr(ContentName(broken) + ".jpg: left as it is"));
  EXPECT_FALSE(HasGps(Read("2026/11/" + ContentName(photo) + ".jpg")));
  EXPECT_EQ(Read("2026/11/" + ContentName(broken) + ".jpg"), broken);
  for (const char* size : {"480x240", "960x480"}) {
    EXPECT_TRUE(Files().contains("2026/11/" + ContentName(photo) + "-" + size + ".webp")) << size;
  }

  // Again: what is current stays byte for byte as it is.
  const auto before = Read("2026/11/" + ContentName(photo) + ".jpg");
  std::ostringstream again_out;
  const RebuildCounts again = Rebuild(root_, "/uploads", again_out);
  EXPECT_EQ(again.made, 0) << again_out.str();
  EXPECT_EQ(again.current, 1);
  EXPECT_EQ(Read("2026/11/" + ContentName(photo) + ".jpg"), before);
}

// A second rebuild finds every kind of picture current: cleaning it again
// would only lose quality.
TEST_F(LibraryTest, RebuildTwiceChangesNothingTheSecondTime) {
  const auto gradient = testing::Gradient(600, 300);
  std::vector<std::string> names;
  for (const image::Format format : {image::Format::kJpeg, image::Format::kPng, image::Format::kGif,
                                     image::Format::kWebp, image::Format::kAvif}) {
    const std::string bytes = testing::Encode(gradient.get(), format);
    names.push_back("2026/10/" + ContentName(bytes) + "." + std::string(image::Extension(format)));
    Write(names.back(), bytes);
  }
  const std::string small = testing::Jpeg(200, 100);  // no forms at all
  names.push_back("2026/10/" + ContentName(small) + ".jpg");
  Write(names.back(), small);
  const std::string animation = testing::AnimatedGif(600, 300, 2);
  names.push_back("2026/10/" + ContentName(animation) + ".gif");
  Write(names.back(), animation);

  std::ostringstream first;
  const RebuildCounts counts = Rebuild(root_, "/uploads", first);
  // The animation carries no metadata and gets no forms: current already.
  EXPECT_EQ(counts.made, 6) << first.str();
  EXPECT_EQ(counts.current, 1) << first.str();
  std::map<std::string, std::string> after_first;
  for (const auto& name : names) after_first[name] = Read(name);

  std::ostringstream second;
  const RebuildCounts again = Rebuild(root_, "/uploads", second);
  EXPECT_EQ(again.current, 7) << second.str();
  EXPECT_EQ(again.made, 0) << second.str();
  for (const auto& name : names) EXPECT_EQ(Read(name), after_first[name]) << name;
}

}  // namespace
}  // namespace media
