#include "cmd/admin/password_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace admin_cli {
namespace {

// A pipe whose write end is filled and closed at once: standard input of a
// script.
struct Pipe {
  int read_fd = -1;
  explicit Pipe(const std::string& input) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    // The whole input goes in before anything reads, so it must fit the pipe's buffer or this
    // write would block; the longest case is 74 bytes. Closing the write end afterwards is what
    // lets a reader see the end of input.
    if (::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      std::abort();
    }
    ::close(fds[1]);
    read_fd = fds[0];
  }
  ~Pipe() { ::close(read_fd); }
  std::string Rest() const {
    std::string rest;
    char buffer[256];
    for (ssize_t n; (n = ::read(read_fd, buffer, sizeof buffer)) > 0;) rest.append(buffer, n);
    return rest;
  }
};

TEST(ReadNewPasswordTest, ReadsOneLineFromAPipe) {
  struct Case {
    std::string input;
    std::string password;  // empty: refused with `error`
    std::string error;
  };
  // 72 bytes is the last accepted length and 73 the first refused. An empty first line is refused,
  // not skipped in favour of the second, and only the line end is trimmed, so trailing spaces
  // stay.
  const Case cases[] = {
      {"s3cret\n", "s3cret", ""},
      {"with spaces  \r\n", "with spaces  ", ""},
      {"no line end", "no line end", ""},
      {std::string(72, 'x') + "\n", std::string(72, 'x'), ""},
      {std::string(73, 'x') + "\n", "", "password is longer than 72 bytes (73)"},
      {"\nsecond line\n", "", "empty password"},
      {"", "", "empty password"},
  };
  for (const Case& c : cases) {
    const Pipe in(c.input);
    std::ostringstream prompts;
    const auto password = ReadNewPassword(in.read_fd, prompts);
    if (c.error.empty()) {
      ASSERT_TRUE(password) << c.input << ": " << password.error().Message();
      EXPECT_EQ(*password, c.password);
    } else {
      ASSERT_FALSE(password) << c.input;
      EXPECT_EQ(password.error().Message(), c.error);
    }
    EXPECT_EQ(prompts.str(), "") << "no prompts without a terminal";
  }
}

TEST(ReadNewPasswordTest, LeavesWhatFollowsTheLineUnread) {
  const Pipe in("first\nsecond\n");
  std::ostringstream prompts;
  ASSERT_TRUE(ReadNewPassword(in.read_fd, prompts));
  // A reader that fetched a larger block would have taken "second\n" out of the pipe too.
  EXPECT_EQ(in.Rest(), "second\n");
}

TEST(ReadNewPasswordTest, ReadFailureGivesTheSystemsReason) {
  // A write-only descriptor is not a terminal, and reading it fails.
  const int write_only = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(write_only, 0);
  std::ostringstream prompts;
  const auto password = ReadNewPassword(write_only, prompts);
  ::close(write_only);
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().Message(), "read password: bad file descriptor");
}

// A pseudo-terminal: the program reads from the slave side, the "user"
// types on the master side and sees what the terminal echoes there.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    std::array<char, 64> name{};
    ASSERT_EQ(::ptsname_r(master_, name.data(), name.size()), 0);
    slave_ = ::open(name.data(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    ASSERT_TRUE(Echoing());
  }
  void TearDown() override {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }

  bool Echoing() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
  }

  // Runs ReadNewPassword on the slave and types `keys` once echo is off.
  errors::Result<std::string> Type(const std::string& keys, std::string& prompts) {
    std::ostringstream out;
    // A deferred task would not start before get(), and the wait below would run out with echo
    // still on.
    auto reading = std::async(std::launch::async, [&] { return ReadNewPassword(slave_, out); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (Echoing() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Not an ASSERT: the keys must still be typed, or the reader would never finish and get()
    // would block.
    EXPECT_FALSE(Echoing()) << "echo was not turned off";
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    auto result = reading.get();
    prompts = out.str();
    return result;
  }

  // Everything the terminal showed the user so far.
  std::string Screen() const {
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    std::string shown;
    char buffer[256];
    // The slave stays open, so a blocking read would hang once the output is drained;
    // non-blocking, it fails and ends the loop.
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    return shown;
  }

  int master_ = -1;
  int slave_ = -1;
};

TEST_F(TerminalTest, AsksTwiceWithoutEchoAndRestoresTheTerminal) {
  std::string prompts;
  const auto password = Type("Pa55 word\nPa55 word\n", prompts);
  ASSERT_TRUE(password) << password.error().Message();
  EXPECT_EQ(*password, "Pa55 word");
  // The line break after each prompt comes from AskTwice, since the user's own Enter is not
  // echoed.
  EXPECT_EQ(prompts, "New password: \nRepeat the password: \n");
  EXPECT_EQ(Screen().find("Pa55"), std::string::npos) << "the password was echoed";
  EXPECT_TRUE(Echoing());
}

TEST_F(TerminalTest, RefusesDifferingAndEmptyPasswordsAndRestoresTheTerminal) {
  struct Case {
    std::string keys;
    std::string error;
  };
  // Only the first case types two lines: the others are refused after the first entry, before the
  // repeat prompt.
  const Case cases[] = {
      {"one\ntwo\n", "the passwords do not match"},
      {"\n", "empty password"},
      {std::string(73, 'y') + "\n", "password is longer than 72 bytes (73)"},
  };
  for (const Case& c : cases) {
    std::string prompts;
    const auto password = Type(c.keys, prompts);
    ASSERT_FALSE(password) << c.keys;
    EXPECT_EQ(password.error().Message(), c.error);
    EXPECT_TRUE(Echoing()) << c.keys;
  }
}

}  // namespace
}  // namespace admin_cli
