#include "common/logger/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "common/logger/logger.h"

namespace logger::test_support {
namespace {

// A temporary file, already unlinked, open for reading and writing.
int AnonymousFile() {
  char path[] = "/tmp/logger_capture.XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}

std::string ReadFrom(int fd, off_t offset) {
  std::string text;
  char buf[8192];
  for (;;) {
    // pread leaves the file offset alone, which descriptors joined by dup2 or fork share.
    const ssize_t n = pread(fd, buf, sizeof buf, offset);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

ChildRun RunInChild(const std::function<std::vector<std::string>()>& body) {
  const int out_fd = AnonymousFile();
  const int report_fd = AnonymousFile();
  ChildRun run;
  if (out_fd < 0 || report_fd < 0) {
    ADD_FAILURE() << "no temporary file for the child";
    return run;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out_fd, STDOUT_FILENO) < 0) _exit(127);
    std::string report;
    for (const std::string& item : body()) report.append(item).push_back('\0');
    // _exit skips the exit handlers that would drain the writer threads.
    logger::Flush(std::chrono::seconds(10));
    WriteAll(report_fd, report);
    std::fflush(nullptr);
    _exit(0);
  }
  int status = 0;
  const bool ended = pid > 0 && WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                          std::chrono::seconds(30));
  if (pid > 0 && !ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (ended && WIFEXITED(status)) {
    run.exit_status = WEXITSTATUS(status);
  }
  run.out = ReadFrom(out_fd, 0);
  std::stringstream items(ReadFrom(report_fd, 0));
  for (std::string item; std::getline(items, item, '\0');) run.report.push_back(item);
  close(out_fd);
  close(report_fd);
  return run;
}

void Gate::Open() {
  {
    const std::lock_guard lock(mu_);
    open_ = true;
  }
  opened_.notify_all();
}

void Gate::Close() {
  const std::lock_guard lock(mu_);
  open_ = false;
}

bool Gate::Wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // The predicate lets an already open gate return at once and ignores spurious wakeups.
  return opened_.wait_for(lock, limit, [this] { return open_; });
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so the condition is checked at least once even with a zero
    // limit.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Records logged before a capture belong to the output before it, and those
// logged during it to the capture: the logger's writer thread writes late.
StdoutCapture::StdoutCapture() {
  logger::Flush(std::chrono::seconds(10));
  std::fflush(stdout);
  file_fd_ = AnonymousFile();
  saved_fd_ = dup(STDOUT_FILENO);
  if (file_fd_ < 0 || saved_fd_ < 0 || dup2(file_fd_, STDOUT_FILENO) < 0) {
    ADD_FAILURE() << "cannot capture standard output";
  }
}

StdoutCapture::~StdoutCapture() {
  logger::Flush(std::chrono::seconds(10));
  std::fflush(stdout);
  if (saved_fd_ >= 0) {
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
  }
  if (file_fd_ >= 0) close(file_fd_);
}

std::string StdoutCapture::Take() {
  logger::Flush(std::chrono::seconds(10));
  std::fflush(stdout);
  const off_t end = lseek(file_fd_, 0, SEEK_END);
  std::string text = ReadFrom(file_fd_, 0);
  // Start afresh so the next Take sees only what follows.
  if (end > 0 && ftruncate(file_fd_, 0) == 0) lseek(file_fd_, 0, SEEK_SET);
  return text;
}

std::vector<boost::json::object> ParseRecords(const std::string& text) {
  std::vector<boost::json::object> records;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    boost::json::value value = boost::json::parse(line, ec);
    if (ec || !value.is_object()) {
      ADD_FAILURE() << "not a JSON record: " << line;
      continue;
    }
    records.push_back(std::move(value.as_object()));
  }
  return records;
}

}  // namespace logger::test_support
