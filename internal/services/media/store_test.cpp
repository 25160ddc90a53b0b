// The picture store on a real folder: names by content and month, one file
// for the same bytes whenever they come, nothing left behind but the files.
#include "internal/services/media/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace media {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using namespace std::chrono_literals;

// Gives each test a store on its own folder under the system's temporary directory, with a clock
// the test can move. The process id in the name keeps test processes running side by side apart.
class StoreTest : public ::testing::Test {
 protected:
  // The lambda holds this and reads now_ at each call, so changing now_ later moves the store's
  // clock.
  StoreTest()
      : root_(fs::temp_directory_path() / ("media-store-" + std::to_string(getpid()))),
        store_(root_ / "uploads", "/uploads", [this] { return now_; }) {
    // An earlier process with the same id may have left files behind if it died before the
    // destructor ran.
    fs::remove_all(root_);
  }
  ~StoreTest() override { fs::remove_all(root_); }

  // Every file under the store's root, relative to it.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    // This iterator throws when the folder is absent, so Prepare or Save has to succeed first.
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "uploads")) {
      if (entry.is_regular_file()) files.push_back(fs::relative(entry, root_ / "uploads"));
    }
    // Directory order is unspecified; sorting makes the list comparable.
    std::sort(files.begin(), files.end());
    return files;
  }
  std::string Read(const std::string& relative) const {
    // Binary mode and stream iterators keep every byte, zero bytes and line ends included.
    std::ifstream in(root_ / "uploads" / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  const fs::path root_;
  std::chrono::system_clock::time_point now_ =
      sys_days{std::chrono::year{2026} / 12 / 31} + 23h + 59min;
  Store store_;
};

TEST_F(StoreTest, NamesByContentAndMonthAndKeepsTheBytes) {
  ASSERT_TRUE(store_.Prepare().has_value());
  // The explicit length keeps the zero byte and what follows it; as a plain C string this would
  // end after "PNG".
  const std::string bytes("\x89PNG\0\r\n", 7);
  const auto url = store_.Save(bytes, "png");
  ASSERT_TRUE(url.has_value()) << url.error().Message();
  // 23:59 on 31 December in UTC: the month is taken in UTC.
  EXPECT_EQ(*url, "/uploads/2026/12/" + ContentName(bytes) + ".png");
  EXPECT_EQ(ContentName(bytes).size(), 16u);
  EXPECT_EQ(Files(), std::vector<std::string>{"2026/12/" + ContentName(bytes) + ".png"});
  EXPECT_EQ(Read("2026/12/" + ContentName(bytes) + ".png"), bytes);
}

TEST_F(StoreTest, TheSameBytesKeepTheirAddressInALaterMonth) {
  ASSERT_TRUE(store_.Prepare().has_value());
  const auto first = store_.Save("same", "gif");
  now_ += 24h;  // January 2027
  const auto again = store_.Save("same", "gif");
  // New bytes prove that the clock did move: they land in January while "same" stays in 2026/12.
  const auto other = store_.Save("other", "gif");
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(other->starts_with("/uploads/2027/01/")) << *other;
  EXPECT_EQ(Files().size(), 2u) << "no second copy, no temporary file left";
}

TEST(ContentNameTest, IsTheFirstSixteenHexDigitsOfSha256) {
  // Known digests: of "" and of "abc".
  EXPECT_EQ(ContentName(""), "e3b0c44298fc1c14");
  // The input is text but the digest covers its three bytes alone, without a terminating zero.
  EXPECT_EQ(ContentName("abc"), "ba7816bf8f01cfea");
}

TEST_F(StoreTest, PrepareMakesTheFolderOrSaysWhyItCannot) {
  EXPECT_TRUE(store_.Prepare().has_value());
  EXPECT_TRUE(fs::is_directory(root_ / "uploads"));

  // A regular file in the middle of the path stops the folder from being made even for a root
  // user, whom permission bits would not stop.
  std::ofstream(root_ / "plain-file") << "x";
  const Store blocked(root_ / "plain-file" / "uploads", "/uploads");
  const auto prepared = blocked.Prepare();
  ASSERT_FALSE(prepared.has_value());
  // The message must name the whole folder asked for, not just the part that blocked it.
  EXPECT_NE(prepared.error().Message().find((root_ / "plain-file" / "uploads").string()),
            std::string::npos)
      << prepared.error().Message();
}

}  // namespace
}  // namespace media
