// Where a blocking wait is a mistake: the code of an IO thread outside its
// fibers, which serves every other connection of that thread. The server
// marks its IO threads and the time its fibers' own code runs on them; each
// wait that blocks its thread (a pool wait, a database socket's poll, a
// large file's read, a log write) asks MayBlock first. In debug builds, and
// wherever VELMORA_BLOCKING_CHECKS=1 is in the environment (the test
// runner sets it), a wait in the wrong place ends the process with a line
// that names it, so that a route placed wrongly cannot go unnoticed.
#pragma once

#include <string_view>

namespace suspend {

// Marks the calling thread as an IO thread for its scope.
class IoThreadScope {
 public:
  IoThreadScope();
  ~IoThreadScope();
  IoThreadScope(const IoThreadScope&) = delete;
  IoThreadScope& operator=(const IoThreadScope&) = delete;

 private:
  const bool outer_;
};

// Marks, for its scope, whether a fiber's own code runs on the calling
// thread: true while it runs, false while the fiber is suspended and the
// thread's event loop runs (nested scopes restore the outer mark).
class FiberCodeScope {
 public:
  explicit FiberCodeScope(bool in_fiber);
  ~FiberCodeScope();
  FiberCodeScope(const FiberCodeScope&) = delete;
  FiberCodeScope& operator=(const FiberCodeScope&) = delete;

 private:
  const bool outer_;
};

// True when the calling thread may block: it is no IO thread, or a fiber's
// code runs on it.
bool BlockingAllowed();

// Called before a wait that blocks its thread; `what` names the wait.
// Where the checks are on and BlockingAllowed() is false, prints
// "blocking wait on an IO thread outside a fiber: <what>" and aborts.
void MayBlock(std::string_view what);

}  // namespace suspend
