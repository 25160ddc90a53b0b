// One client connection of the server, over a plain socket or a TLS stream:
// its loop moves bytes between the stream and the request step
// (request_step.h), keeps the deadlines and runs the blocking part on the
// handler pool. Also what the server and its connections share: an IO
// thread's state and the count of open connections. Not part of the public
// API.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/context/context.h"
#include "common/web/engine.h"
#include "common/web/fiber.h"
#include "common/web/tls.h"

namespace web {
class HandlerPool;
}

namespace web::detail {

// How far the server's drain has come, as its connections read it.
struct DrainState {
  // Answers close their connections; a kept-alive connection that waits for
  // its next request keeps waiting for it, so that a client about to send
  // it is not cut off.
  std::atomic<bool> draining{false};
  // The idle connections' grace is over: those still waiting close.
  std::atomic<bool> closing_idle{false};
};

// A connection as the server's drain sees it.
class Drainable {
 public:
  virtual ~Drainable() = default;
  // On the connection's own thread, once the drain's grace for idle
  // connections is over: a connection that waits for its next request and
  // has nothing unread is closed now; any other finishes the request it is
  // on.
  virtual void CloseIfIdle() = 0;
};

// What one IO thread owns: its event loop, its caches and the connections
// it serves (touched on that thread only).
struct Worker {
  boost::asio::io_context io{1};
  FileCache files;
  DateCache date;
  StackPool stacks;
  // Requests running on fibers of this thread; a stopping server waits for
  // them before it stops the thread.
  FiberCount fibers;
  std::unordered_set<Drainable*> connections;
  std::thread thread;
};

// Counts open connections, in all and per client address, and admits new
// ones within the limits (0: none). When the last one closes, the memory
// freed by a burst of them (large pages, slow clients) goes back to the
// system instead of staying with the allocator; at most once a second.
class ConnectionCounter {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionCounter(size_t max, size_t max_per_ip) : max_(max), max_per_ip_(max_per_ip) {}

  bool TryOpen(const std::string& ip);
  void Closed(const std::string& ip);
  // Waits until no connection is open or `deadline` passes; how many are
  // still open.
  size_t WaitUntilNone(Clock::time_point deadline);

 private:
  const size_t max_;
  const size_t max_per_ip_;
  std::atomic<size_t> open_{0};
  std::atomic<Clock::rep> last_release_{0};
  std::mutex mutex_;
  std::condition_variable none_open_;
  std::unordered_map<std::string, size_t> per_ip_;
};

// Run first on each IO thread. sendfile, unlike send, has no flag against
// SIGPIPE: the thread keeps it blocked, so that a reader who leaves in the
// middle of a file ends its own connection, not the process.
void BlockBrokenPipeSignal();

// Serves `socket`, which `counter` has admitted from `ip`, on `worker`'s
// thread until the connection ends: over TLS with `tls` when it is set.
// `drain` tells it when to close (see DrainState).
void StartConnection(boost::asio::ip::tcp::socket socket, std::shared_ptr<TlsContext> tls,
                     std::string ip, Worker& worker, Engine& engine, HandlerPool& pool,
                     ConnectionCounter& counter, const context::Context& server_context,
                     const DrainState& drain);

}  // namespace web::detail
