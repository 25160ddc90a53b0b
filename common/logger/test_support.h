// Test-only helpers for code that logs. The logger is installed once per
// process, so a test either runs Init and its logging in a child process
// (RunInChild) or calls Init once for the whole test binary and captures
// standard output around each case (StdoutCapture). Not for production code.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace logger::test_support {

struct ChildRun {
  int exit_status = -1;             // -1 when the child did not exit normally
  std::string out;                  // what the child wrote to standard output
  std::vector<std::string> report;  // what the child's body returned
};

// Runs `body` in a forked child whose standard output goes to a file; the
// child's exit status, its output and the strings `body` returned come back.
// A child still running after half a minute is killed (exit status -1).
// Call it from a single-threaded test process.
ChildRun RunInChild(const std::function<std::vector<std::string>()>& body);

// A gate that test code opens to let a stand-in for a mail server answer.
class Gate {
 public:
  void Open();
  void Close();
  // True once the gate is open; false after `limit` with the gate shut.
  bool Wait(std::chrono::milliseconds limit);

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Lines that a writer thread appends and the test reads.
class SharedLines {
 public:
  using Lines = std::vector<std::string>;
  void Add(std::string_view line) {
    const std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  Lines Get() const {
    const std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const Lines& want) const { return Get() == want; }
  std::string Joined() const {
    std::string all;
    for (const std::string& line : Get()) all += line;
    return all;
  }

 private:
  mutable std::mutex mu_;
  Lines lines_;
};

// Polls `done` until it holds; false when it still does not after `limit`.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Sends standard output to a temporary file for the object's lifetime.
// GoogleTest prints failures to standard output too: assert after the
// capture ends.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Everything written to standard output since the last call.
  std::string Take();

 private:
  int saved_fd_ = -1;
  int file_fd_ = -1;
};

// Parses JSON lines (log records); a line that is not a JSON object is
// reported as a test failure and skipped.
std::vector<boost::json::object> ParseRecords(const std::string& text);

}  // namespace logger::test_support
