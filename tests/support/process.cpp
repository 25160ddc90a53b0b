#include "tests/support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {
namespace {

std::vector<std::string> MergedEnvironment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Applied after the inherited variables, so an override wins over one of the same name.
  for (const auto& [key, value] : overrides) env[key] = value;
  std::vector<std::string> out;
  for (const auto& [key, value] : env) out.push_back(key + "=" + value);
  return out;
}

// The pointers lead into the caller's strings, so that vector must outlive them and stay
// unchanged. The closing nullptr marks the end for execve.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path TempFile(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + ".XXXXXX")).string();
  // mkstemp replaces the six X in place, so pattern holds the real name afterwards. The file now
  // exists, and removing it is up to the caller.
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return pattern;
}

// Forks and execs argv with stdin/stdout/stderr from the given descriptors.
pid_t Spawn(std::vector<std::string> argv, const std::filesystem::path& cwd,
            const std::map<std::string, std::string>& env_overrides, int in_fd, int out_fd,
            int err_fd) {
  // Built before fork: in the child of a process with threads, allocating memory could block on a
  // lock that another thread held.
  auto env = MergedEnvironment(env_overrides);
  auto arg_ptrs = Pointers(argv);
  auto env_ptrs = Pointers(env);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    // The parent sees exit code 127 when the directory or the program cannot be used. _exit skips
    // the exit handlers and stream buffers copied from the parent.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // execve does not search PATH, so argv[0] must be a path; a relative one is resolved against
    // cwd, after the chdir.
    execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  return pid;
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                         const std::map<std::string, std::string>& env_overrides,
                         const std::string& input) {
  const auto in_path = TempFile("velmora-in");
  const auto out_path = TempFile("velmora-out");
  const auto err_path = TempFile("velmora-err");
  // The unnamed stream is destroyed at the end of this statement, which flushes the input before
  // the file is opened for reading.
  std::ofstream(in_path, std::ios::binary) << input;
  const int in_fd = open(in_path.c_str(), O_RDONLY);
  const int out_fd = open(out_path.c_str(), O_WRONLY | O_TRUNC);
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_TRUNC);
  const pid_t pid = Spawn(argv, cwd, env_overrides, in_fd, out_fd, err_fd);
  close(in_fd);
  close(out_fd);
  close(err_fd);
  int status = 0;
  // Waits without a time limit. The output files are read after this, once the child has ended.
  waitpid(pid, &status, 0);
  ProcessResult result{ExitCodeOf(status), ReadAll(out_path), ReadAll(err_path)};
  std::filesystem::remove(in_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::map<std::string, std::string>& env_overrides, int stdout_fd)
    : out_path_(TempFile("velmora-child-out")), err_path_(TempFile("velmora-child-err")) {
  const int in_fd = open("/dev/null", O_RDONLY);
  const int out_fd = stdout_fd >= 0 ? stdout_fd : open(out_path_.c_str(), O_WRONLY | O_TRUNC);
  const int err_fd = open(err_path_.c_str(), O_WRONLY | O_TRUNC);
  pid_ = Spawn(argv, cwd, env_overrides, in_fd, out_fd, err_fd);
  close(in_fd);
  if (out_fd != stdout_fd) close(out_fd);
  close(err_fd);
}

ChildProcess::~ChildProcess() {
  Kill();
  // The error_code overloads keep a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove(out_path_, ignored);
  std::filesystem::remove(err_path_, ignored);
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // WNOHANG makes waitpid return 0 while the child runs. A child can be reaped once, so its exit
  // code is stored and pid_ cleared; later calls stop at the check above.
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exit_code_ = ExitCodeOf(status);
    pid_ = -1;
    return false;
  }
  return true;
}

// Running stores the exit code as it reaps, so a child that has already ended gives its code at
// once. A child ended by a signal gives -1 as well; Running tells that from a timeout.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

void ChildProcess::Kill() {
  // Guards the kill below: with pid_ at -1 it would signal every process this one may signal. A
  // child that ends after this check keeps its pid until waitpid, so the signal cannot reach a
  // stranger.
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string ChildProcess::Stdout() const { return ReadAll(out_path_); }
std::string ChildProcess::Stderr() const { return ReadAll(err_path_); }

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  close(fd);
  if (!bound) throw std::runtime_error("FreePort: no port on the loopback interface");
  return ntohs(addr.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Joins two tables by socket inode: the process's descriptors under /proc give its inodes, and
// /proc/net/tcp gives the listening ports with theirs. That table holds IPv4 sockets, so a
// listener on IPv6 alone is not found.
bool ListensOn(pid_t pid, int port) {
  std::set<std::string> inodes;  // of the process's sockets
  std::error_code ec;
  for (const auto& fd :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    // A descriptor may be closed between listing and reading it; ec then skips it.
    if (!ec && target.starts_with("socket:[") && target.ends_with(']')) {
      // "socket:[12345]" has 14 characters; 14 - 9 = 5 characters from offset 8 give "12345".
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  // Lines of "sl local_address rem_address st ... inode"; st 0A is LISTEN.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // Drops the heading line.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || state != "0A") continue;
    // The port is hexadecimal: 1F90 after the colon is 8080.
    if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && inodes.contains(inode)) {
      return true;
    }
  }
  return false;
}

}  // namespace testing_support
