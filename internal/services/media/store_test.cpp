// The picture store on a real folder: names by content and month, one file
// for the same bytes whenever they come, nothing left behind but the files.
#include "internal/services/media/store.h"
#include "internal/ports/admin.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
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

// Files a killed process left behind go at the next start; a file that a
// live writer holds, an empty one just made, and anything that is not a
// temporary file in a month folder stay.
TEST_F(StoreTest, PrepareRemovesTheTemporaryFilesOfSavesCutShort) {
  const fs::path month = root_ / "uploads" / "2026" / "12";
  fs::create_directories(month);
  fs::create_directories(root_ / "uploads" / "notes");
  const auto make = [](const fs::path& path, const std::string& bytes, bool old) {
    std::ofstream(path, std::ios::binary) << bytes;
    if (old) fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(2));
  };
  make(month / ".0123456789abcdef.png.00112233aabbccdd.tmp", std::string(4096, 'p'), false);
  make(month / ".fedcba9876543210.jpg.0000000000000000.tmp", "", true);
  make(month / ".1111222233334444.gif.5555666677778888.tmp", "", false);
  make(month / ".2222333344445555.png.9999aaaabbbbcccc.tmp", "held", false);
  make(month / "0123456789abcdef.png", "stored", true);
  make(root_ / "uploads" / "notes" / ".draft.tmp", "not ours", true);
  // A live writer's lock, as Save holds it.
  const int held = open((month / ".2222333344445555.png.9999aaaabbbbcccc.tmp").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  const auto removed = store_.Prepare();
  close(held);
  ASSERT_TRUE(removed.has_value()) << removed.error().Message();
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(Files(), (std::vector<std::string>{
                         "2026/12/.1111222233334444.gif.5555666677778888.tmp",
                         "2026/12/.2222333344445555.png.9999aaaabbbbcccc.tmp",
                         "2026/12/0123456789abcdef.png",
                         "notes/.draft.tmp",
                     }));
}

// In a mount namespace of its own, so a small real file system can be
// filled without touching the machine's: root may make one directly, anyone
// else through a user namespace of their own.
bool EnterOwnMountNamespace() {
  if (unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  const auto write = [](const char* path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
  };
  return write("/proc/self/setgroups", "deny") &&
         write("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         write("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

TEST_F(StoreTest, AFullDiskSaysSoAndLeavesNoPartOfTheFile) {
  const fs::path folder = root_ / "small";
  fs::create_directories(folder);
  enum Outcome { kFull = 0, kNoNamespace = 10, kNoMount, kSaved, kOtherError, kLeftOver };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!EnterOwnMountNamespace()) _exit(kNoNamespace);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(kNoMount);
    }
    const Store small(folder / "uploads", "/uploads");
    if (!small.Prepare()) _exit(kNoMount);
    const auto saved = small.Save(std::string(256 * 1024, 'x'), "png");
    if (saved) _exit(kSaved);
    if (!errors::Is(saved.error(), admin::kErrMediaFull)) _exit(kOtherError);
    for (const auto& entry : fs::recursive_directory_iterator(folder / "uploads")) {
      if (entry.is_regular_file()) _exit(kLeftOver);
    }
    _exit(kFull);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int outcome = WEXITSTATUS(status);
  if (outcome == kNoNamespace || outcome == kNoMount) {
    GTEST_SKIP() << "no mount namespace here to make a small file system in";
  }
  EXPECT_EQ(outcome, kFull) << "10+: no namespace, no mount, saved, another error, a file left";
}

}  // namespace
}  // namespace media
