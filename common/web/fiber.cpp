#include "common/web/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/suspend/blocking.h"

namespace web::detail {

namespace asio = boost::asio;

namespace {

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// Holds `value` in `slot` for its scope, and `after` once the scope is left,
// however it is left: a fiber unwound by its event loop's teardown must not
// leave a pointer to its dead frames behind.
class YieldScope {
 public:
  YieldScope(std::atomic<asio::yield_context*>& slot, asio::yield_context* value,
             asio::yield_context* after)
      : slot_(slot), after_(after) {
    slot_.store(value, std::memory_order_relaxed);
  }
  ~YieldScope() { slot_.store(after_, std::memory_order_relaxed); }
  YieldScope(const YieldScope&) = delete;
  YieldScope& operator=(const YieldScope&) = delete;

 private:
  std::atomic<asio::yield_context*>& slot_;
  asio::yield_context* const after_;
};

}  // namespace

bool FiberCount::Enter() {
  if ((count_.fetch_add(1, std::memory_order_acq_rel) & kClosed) == 0) return true;
  Leave();
  return false;
}

void FiberCount::Leave() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) - 1 == kClosed) count_.notify_all();
}

void FiberCount::CloseAndWait() {
  int seen = count_.fetch_or(kClosed, std::memory_order_acq_rel) | kClosed;
  while (seen != kClosed) {
    count_.wait(seen, std::memory_order_acquire);
    seen = count_.load(std::memory_order_acquire);
  }
}

StackPool::~StackPool() {
  for (void* top : free_) {
    ::munmap(static_cast<char*>(top) - kStackSize - PageSize(), kStackSize + PageSize());
  }
}

boost::context::stack_context StackPool::Allocate() {
  boost::context::stack_context stack;
  stack.size = kStackSize;
  // Takes the stack released last, whose pages are the likeliest to be in memory still. Its old
  // contents are not cleared.
  if (!free_.empty()) {
    stack.sp = free_.back();
    free_.pop_back();
    return stack;
  }
  // One page below the stack is made inaccessible, so an overflow faults there and does not
  // overwrite other memory.
  const std::size_t guard = PageSize();
  void* base = ::mmap(nullptr, kStackSize + guard, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) throw std::bad_alloc();
  ::mprotect(base, guard, PROT_NONE);
  stack.sp = static_cast<char*>(base) + guard + kStackSize;  // stacks grow down
  return stack;
}

void StackPool::Deallocate(boost::context::stack_context& stack) {
  // Up to kKept stacks stay mapped for reuse. Only the top is stored; the start of the mapping is
  // computed back from it when unmapping.
  if (free_.size() < kKept) {
    free_.push_back(stack.sp);
    return;
  }
  ::munmap(static_cast<char*>(stack.sp) - kStackSize - PageSize(), kStackSize + PageSize());
}

Fiber::Fiber(const asio::any_io_executor& executor, HandlerPool& pool)
    : executor_(executor),
      pool_(pool),
      socket_(executor),
      socket_timer_(executor),
      parking_(std::make_shared<Parking>(executor)) {}

Fiber::~Fiber() {
  // The descriptor belongs to its owner (a database connection).
  if (socket_.is_open()) socket_.release();
}

asio::awaitable<void> Fiber::Run(StackPool& stacks, std::function<void()> fn) {
  co_await asio::spawn(
      executor_, std::allocator_arg, stacks.Handle(),
      [this, &fn](asio::yield_context yield) {
        thread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        const YieldScope running(yield_, &yield, nullptr);
        const suspend::FiberCodeScope fiber_code(true);
        fn();
      },
      asio::use_awaitable);
}

// The thread alone is not enough: while the fiber is suspended, its thread runs other code, and
// the null `yield_` tells the two apart.
bool Fiber::Here() const {
  return thread_.load(std::memory_order_relaxed) == std::this_thread::get_id() &&
         yield_.load(std::memory_order_relaxed) != nullptr;
}

template <class Start>
void Fiber::SuspendOn(Start&& start) {
  asio::yield_context* yield = yield_.load(std::memory_order_relaxed);
  const YieldScope suspended(yield_, nullptr, yield);
  const suspend::FiberCodeScope event_loop(false);  // while the fiber is away
  std::forward<Start>(start)(*yield);
}

bool Fiber::AwaitSocket(int fd, bool for_write, suspend::Clock::time_point until) {
  boost::system::error_code ec;
  socket_.assign(fd, ec);
  if (ec) return true;  // the caller's next read or write tells what is wrong
  // Numbers this wait so that a late timer handler can be told apart: one started as wait 1 finds
  // `waits_` at 2 and returns before touching `timed_out`, which is gone by then.
  const std::uint64_t wait = ++waits_;
  bool timed_out = false;
  socket_timer_.expires_at(until);
  socket_timer_.async_wait(
      [self = shared_from_this(), wait, &timed_out](const boost::system::error_code& error) {
        // A timer cancelled, or one that fired after its wait had ended.
        if (error || self->waits_ != wait) return;
        timed_out = true;
        self->socket_.cancel();
      });
  SuspendOn([&](asio::yield_context& yield) {
    socket_.async_wait(for_write ? asio::posix::stream_descriptor::wait_write
                                 : asio::posix::stream_descriptor::wait_read,
                       yield[ec]);
  });
  ++waits_;
  socket_timer_.cancel();
  // Gives the descriptor back without closing it, so that the next wait can assign one again.
  socket_.release();
  return !timed_out;
}

std::function<void()> Fiber::Waker() {
  return [parking = parking_, executor = executor_, fiber = weak_from_this()] {
    asio::post(executor, [parking, fiber] {
      parking->woken = true;
      parking->timer.cancel();
      // A socket wait ends too; its caller looks again at what it waits for.
      if (const auto self = fiber.lock(); self && self->socket_.is_open()) {
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);
      }
    });
  };
}

void Fiber::Park(suspend::Clock::time_point until) {
  // A wake-up that came before Park left its flag set, so the fiber goes on at once and the
  // wake-up is not lost. The caller isn't told whether it was woken or timed out.
  if (!std::exchange(parking_->woken, false)) {
    parking_->timer.expires_at(until);
    SuspendOn([&](asio::yield_context& yield) {
      boost::system::error_code ignored;
      parking_->timer.async_wait(yield[ignored]);
    });
  }
  // Clears the flag of the wake-up that ended this wait; otherwise the next Park would return
  // immediately.
  parking_->woken = false;
}

void Fiber::RunElsewhere(const std::function<void()>& work) {
  // Here() is false while the fiber is suspended, so `work` must not use the fiber's own waits.
  SuspendOn([&](asio::yield_context& yield) { RunOnPool(pool_, work, yield); });
}

}  // namespace web::detail
