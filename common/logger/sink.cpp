#include "common/logger/sink.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "common/suspend/blocking.h"

namespace logger {
namespace {

// Keeps SIGPIPE from ending the process while this thread writes: blocks it
// for the scope and discards one that the write raised.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &old_mask_);
  }
  ~SigpipeGuard() {
    if (raised_ && !was_pending_) {
      const timespec zero{};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  void NoteBrokenPipe() { raised_ = true; }

 private:
  sigset_t pipe_set_;
  sigset_t old_mask_;
  bool was_pending_ = false;
  bool raised_ = false;
};

errors::Status WriteAll(int fd, std::string_view data) {
  suspend::MayBlock("a log write");
  SigpipeGuard guard;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    const int err = errno;
    if (err == EPIPE) guard.NoteBrokenPipe();
    return errors::Fail("write: " + errors::OsReason(err));
  }
  return {};
}

}  // namespace

void Sink::Write(std::string_view record) const noexcept {
  try {
    (void)writer_(record);
  } catch (...) {
    // A writer that throws loses its record like one that fails.
  }
}

Sink::Writer FdWriter(int fd) {
  return [fd](std::string_view record) { return WriteAll(fd, record); };
}

}  // namespace logger
