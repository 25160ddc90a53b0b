// velmora-admin media rebuild on the media folder of a real deployment: an
// upload kept as it was sent (as every upload was before forms existed)
// loses its GPS position and gains its forms, and the server then writes
// them into its pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/services/media/store.h"
#include "internal/services/media/testing.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using ::testing::HasSubstr;

class MediaRebuildTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reset(); }

  ProcessResult Admin(std::vector<std::string> args) {
    args.insert(args.begin(),
                {(BinDir() / "velmora-admin").string(), "-config", server_.EnvFile().string()});
    return RunProcess(args, server_.WorkDir(), {}, "");
  }

  TestDatabase db_;
  VelmoraServer server_{{DefaultSettings(FreePort())}};
};

TEST_F(MediaRebuildTest, GivesAnOldUploadItsFormsAndTheServerWritesThem) {
  const fs::path scratch = server_.Folder();
  const std::string photo = media::testing::WithExif(
      media::testing::Jpeg(1200, 630), scratch / "photo.jpg",
      {"-GPSLatitude=55.7558", "-GPSLatitudeRef=N", "-Orientation=1", "-n"});
  const std::string name = media::ContentName(photo);
  const fs::path stored = server_.MediaDir() / "2026" / "11" / (name + ".jpg");
  fs::create_directories(stored.parent_path());
  std::ofstream(stored, std::ios::binary) << photo;
  const std::string url = "/uploads/2026/11/" + name + ".jpg";
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES "
      "('old-upload', 'Старая обложка', '2024-03-05 10:00:00+00', '<p>Текст</p>', true, '" +
      url + "')");

  const auto rebuilt = Admin({"media", "rebuild"});
  EXPECT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.out, "2026/11/" + name +
                             ".jpg: cleaned, 2 forms\n1 cleaned with forms, 0 up to date, 0 left "
                             "as they are, 0 failed\n");
  EXPECT_FALSE(
      media::testing::ExifTags(ReadFile(stored), scratch / "read.jpg").contains("GPSLatitude"));

  ASSERT_TRUE(server_.Start()) << server_.Process().Stderr();
  const auto page = Get(server_.Port(), "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<img src=\"" + url + "\" srcset=\"/uploads/2026/11/" + name +
                                   "-480x252.webp 480w, "));

  const auto again = Admin({"media", "rebuild"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "0 cleaned with forms, 1 up to date, 0 left as they are, 0 failed\n");

  const auto usage = Admin({"media"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_THAT(usage.err, HasSubstr("media rebuild"));
}

}  // namespace
