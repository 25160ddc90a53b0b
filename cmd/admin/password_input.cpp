#include "cmd/admin/password_input.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "internal/services/auth/password.h"

namespace admin_cli {
namespace {

// One line from `fd`, read a byte at a time so nothing after it is taken
// from the caller's input; the line end is dropped.
errors::Result<std::string> ReadLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::Fail("read password: " + errors::OsReason(errno));
    if (n == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Turns the terminal's echo off for its lifetime and restores the settings
// it found.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
    // TCSANOW: input the user typed ahead must not be thrown away.
    active_ = ::tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (active_) ::tcsetattr(fd_, TCSANOW, &saved_);
  }
  bool Active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

errors::Result<std::string> AskTwice(int fd, std::ostream& prompts) {
  const EchoOff echo_off(fd);
  if (!echo_off.Active()) {
    return errors::Fail("turn off the terminal's echo: " + errors::OsReason(errno));
  }
  prompts << "New password: " << std::flush;
  auto first = ReadLine(fd);
  prompts << "\n";
  if (!first) return first;
  if (auto checked = CheckNewPassword(*first); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  prompts << "Repeat the password: " << std::flush;
  auto second = ReadLine(fd);
  prompts << "\n";
  if (!second) return second;
  if (*first != *second) return errors::Fail("the passwords do not match");
  return first;
}

}  // namespace

errors::Status CheckNewPassword(std::string_view password) {
  if (password.empty()) return errors::Fail("empty password");
  if (password.size() > auth::kMaxPasswordBytes) {
    return errors::Fail("password is longer than " + std::to_string(auth::kMaxPasswordBytes) +
                        " bytes (" + std::to_string(password.size()) + ")");
  }
  return {};
}

errors::Result<std::string> ReadNewPassword(int fd, std::ostream& prompts) {
  if (::isatty(fd) == 1) return AskTwice(fd, prompts);
  auto line = ReadLine(fd);
  if (!line) return line;
  if (auto checked = CheckNewPassword(*line); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return line;
}

}  // namespace admin_cli
