// The blocking part of a request run on a fiber of the IO thread that
// serves its connection (see suspend.h): the fiber suspends in the waits
// that know how (the database's), and the thread serves other connections
// meanwhile, with no hand-off to another thread and back. Not part of the
// public API.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/context/stack_context.hpp>

#include "common/suspend/suspend.h"
#include "common/web/handler_pool.h"

namespace web::detail {

// Runs `fn` on the handler pool, then completes `token` on the caller's own
// executor.
template <class Fn, class Token>
auto RunOnPool(HandlerPool& pool, Fn& fn, Token&& token) {
  return boost::asio::async_initiate<Token, void()>(
      [&pool](auto handler, Fn* job) {
        auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
        pool.Submit([handler = std::move(handler), work = std::move(work), job]() mutable {
          (*job)();
          auto executor = work.get_executor();
          boost::asio::post(executor, std::move(handler));
        });
      },
      token, &fn);
}

// The stacks of one IO thread's fibers, kept for the next request: a fresh
// one would cost a mapping and its page faults each time. Each has a guard
// page below it, so an overflow faults instead of overwriting memory. Used
// on its thread only.
class StackPool {
 public:
  static constexpr std::size_t kStackSize = 256 * 1024;
  // More are unmapped when they come back: a burst leaves no memory behind.
  static constexpr std::size_t kKept = 64;

  StackPool() = default;
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;
  ~StackPool();

  boost::context::stack_context Allocate();
  void Deallocate(boost::context::stack_context& stack);

  // What a spawn is given: a handle on the pool.
  struct Allocator {
    StackPool* pool;
    boost::context::stack_context allocate() { return pool->Allocate(); }
    void deallocate(boost::context::stack_context& stack) { pool->Deallocate(stack); }
  };
  Allocator Handle() { return Allocator{this}; }

 private:
  std::vector<void*> free_;  // the tops of kept stacks
};

// Requests running on the fibers of one IO thread. A stopping server closes
// it, so that no fiber starts after, and waits for the last one to return
// before it stops the thread: the event loop's teardown must never find a
// fiber with live frames to unwind. Every wait on a fiber ends when the
// request's context does, so the wait is bounded.
class FiberCount {
 public:
  // False once closed: the request must not start its fiber.
  bool Enter();
  void Leave();
  // Closes, then waits until every fiber that entered has left.
  void CloseAndWait();

 private:
  static constexpr int kClosed = 1 << 30;
  std::atomic<int> count_{0};
};

// One connection's fiber, also the suspender its requests' contexts carry.
class Fiber final : public suspend::Suspender, public std::enable_shared_from_this<Fiber> {
 public:
  // Work offloaded from the fiber runs on `pool`.
  Fiber(const boost::asio::any_io_executor& executor, HandlerPool& pool);
  ~Fiber() override;

  // Runs `fn` on a fiber of the executor's thread, with a stack from
  // `stacks`; done once `fn` returned. `fn` must not throw.
  boost::asio::awaitable<void> Run(StackPool& stacks, std::function<void()> fn);

  bool Here() const override;
  // Its wakers end a Park and a socket wait alike.
  bool AwaitSocket(int fd, bool for_write, suspend::Clock::time_point until) override;
  std::function<void()> Waker() override;
  void Park(suspend::Clock::time_point until) override;
  void RunElsewhere(const std::function<void()>& work) override;

 private:
  // Suspends the fiber until `start`'s operation completes; `start` gets
  // the fiber's completion token.
  template <class Start>
  void SuspendOn(Start&& start);

  boost::asio::any_io_executor executor_;
  HandlerPool& pool_;
  // Set while the fiber's own code runs, cleared while it is suspended;
  // atomic because a context that carries this fiber may be asked on any
  // thread whether it is on the fiber.
  std::atomic<boost::asio::yield_context*> yield_{nullptr};
  std::atomic<std::thread::id> thread_;
  boost::asio::posix::stream_descriptor socket_;
  boost::asio::steady_timer socket_timer_;
  std::uint64_t waits_ = 0;  // tells a late timer from the current wait's
  struct Parking {
    explicit Parking(const boost::asio::any_io_executor& executor) : timer(executor) {}
    boost::asio::steady_timer timer;
    bool woken = false;
  };
  std::shared_ptr<Parking> parking_;
};

}  // namespace web::detail
