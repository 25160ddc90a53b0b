// Test support: run the real binaries as child processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs a program to completion, feeding `input` on standard input.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         const std::map<std::string, std::string>& env_overrides = {},
                         const std::string& input = {});

// A long-running child (the server); killed when the object goes away.
class ChildProcess {
 public:
  // `stdout_fd`, when not -1, is the child's standard output (a pipe the test
  // holds) in place of the file that Stdout reads.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
               const std::map<std::string, std::string>& env_overrides = {}, int stdout_fd = -1);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t Pid() const { return pid_; }
  bool Running();
  // Waits for the child to end by itself; its exit code, or -1 after the timeout.
  int Wait(std::chrono::milliseconds timeout);
  void Kill();
  // What the child wrote so far (standard output and error go to files).
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, std::chrono::milliseconds timeout);

// Whether process `pid` itself has a TCP socket listening on `port`, which
// WaitForPort cannot tell while another process listens there too.
bool ListensOn(pid_t pid, int port);

}  // namespace testing_support
