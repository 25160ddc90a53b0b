#include "common/suspend/blocking.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace suspend {
namespace {

// The marks of the calling thread; no other thread reads them.
thread_local bool io_thread = false;
thread_local bool fiber_code = false;

// Asked only when a wait is in the wrong place, so the environment is read
// then and never on the way of a right one.
bool ChecksOn() {
#ifndef NDEBUG
  return true;
#else
  const char* value = std::getenv("VELMORA_BLOCKING_CHECKS");
  return value != nullptr && std::string_view(value) == "1";
#endif
}

}  // namespace

IoThreadScope::IoThreadScope() : outer_(io_thread) { io_thread = true; }
IoThreadScope::~IoThreadScope() { io_thread = outer_; }

FiberCodeScope::FiberCodeScope(bool in_fiber) : outer_(fiber_code) { fiber_code = in_fiber; }
FiberCodeScope::~FiberCodeScope() { fiber_code = outer_; }

bool BlockingAllowed() { return !io_thread || fiber_code; }

void MayBlock(std::string_view what) {
  if (BlockingAllowed() || !ChecksOn()) return;
  std::fprintf(stderr, "blocking wait on an IO thread outside a fiber: %.*s\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace suspend
