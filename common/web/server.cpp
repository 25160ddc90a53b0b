#include "common/web/server.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/context/context.h"
#include "common/web/engine.h"
#include "common/web/handler_pool.h"
#include "common/web/request_step.h"
#include "common/web/text.h"

namespace web {

int AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

namespace detail {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

class Connection;

// What one IO thread owns: its event loop, its caches and the connections
// it serves (touched on that thread only).
struct Worker {
  asio::io_context io{1};
  FileCache files;
  DateCache date;
  std::unordered_set<Connection*> connections;
  std::thread thread;
};

// Runs `fn` on the handler pool and resumes the awaiting coroutine on its
// own executor afterwards.
template <class Fn>
auto RunOnPool(HandlerPool& pool, Fn& fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&pool](auto handler, Fn* job) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        pool.Submit([handler = std::move(handler), work = std::move(work), job]() mutable {
          (*job)();
          auto executor = work.get_executor();
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable, &fn);
}

// The event loop keeps a small record per socket that it never frees, only
// reuses. Made during a burst of connections, those records end up between
// the connections' buffers and keep the heap's pages resident after the
// burst is gone; made here, at start, they sit together. About 150 bytes each.
constexpr int kPreparedSockets = 4096;

// Never more than half the descriptors the process may open: the others
// may be in use by other threads while the records are made.
int PreparedSocketCount() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return static_cast<int>(std::min<rlim_t>(kPreparedSockets, limit.rlim_cur / 2));
}

void PrepareSocketRecords(asio::io_context& io, int count) {
  std::vector<tcp::socket> sockets;
  sockets.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    boost::system::error_code ec;
    sockets.emplace_back(io).open(tcp::v4(), ec);
    if (ec) break;  // out of descriptors: as many as there are
  }
}

errors::Result<tcp::endpoint> ParseAddress(std::string_view address) {
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return errors::Fail("missing port in address " + std::string(address));
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
    return errors::Fail("invalid port in address " + std::string(address));
  }
  if (host.empty()) host = "0.0.0.0";
  if (host == "localhost") host = "127.0.0.1";
  boost::system::error_code parse_error;
  const auto ip = asio::ip::make_address_v4(std::string(host), parse_error);
  if (parse_error) return errors::Fail("invalid IPv4 address " + std::string(address));
  return tcp::endpoint(ip, static_cast<uint16_t>(port));
}

// Counts open connections, in all and per client address, and admits new
// ones within the limits (0: none). When the last one closes, the memory
// freed by a burst of them (large pages, slow clients) goes back to the
// system instead of staying with the allocator; at most once a second.
class ConnectionCounter {
 public:
  ConnectionCounter(size_t max, size_t max_per_ip) : max_(max), max_per_ip_(max_per_ip) {}

  bool TryOpen(const std::string& ip) {
    if (open_.fetch_add(1, std::memory_order_acq_rel) >= max_ && max_ != 0) {
      open_.fetch_sub(1, std::memory_order_acq_rel);
      return false;
    }
    if (max_per_ip_ == 0) return true;
    std::lock_guard lock(mutex_);
    size_t& count = per_ip_[ip];
    if (count < max_per_ip_) {
      ++count;
      return true;
    }
    open_.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }

  void Closed(const std::string& ip) {
    if (max_per_ip_ != 0) {
      std::lock_guard lock(mutex_);
      if (const auto it = per_ip_.find(ip); it != per_ip_.end() && --it->second == 0) {
        per_ip_.erase(it);
      }
    }
    if (open_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
      std::lock_guard lock(mutex_);
      none_open_.notify_all();
    }
    const auto now = Clock::now().time_since_epoch().count();
    auto last = last_release_.load(std::memory_order_relaxed);
    const auto second =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
    if (now - last < second) return;
    if (last_release_.compare_exchange_strong(last, now)) malloc_trim(0);
  }

  // Waits until no connection is open or `deadline` passes; how many are
  // still open.
  size_t WaitUntilNone(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    none_open_.wait_until(lock, deadline,
                          [this] { return open_.load(std::memory_order_acquire) == 0; });
    return open_.load(std::memory_order_acquire);
  }

 private:
  const size_t max_;
  const size_t max_per_ip_;
  std::atomic<size_t> open_{0};
  std::atomic<Clock::rep> last_release_{0};
  std::mutex mutex_;
  std::condition_variable none_open_;
  std::unordered_map<std::string, size_t> per_ip_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `counter` has admitted the connection from `ip`.
  // Once `draining` is set, answers close the connection and a connection
  // between requests is closed (see Drain).
  Connection(tcp::socket socket, std::string ip, Worker& worker, Engine& engine, HandlerPool& pool,
             ConnectionCounter& counter, const context::Context& server_context,
             const std::atomic<bool>& draining)
      : socket_(std::move(socket)),
        ip_(std::move(ip)),
        worker_(worker),
        pool_(pool),
        counter_(counter),
        timer_(socket_.get_executor()),
        room_timer_(socket_.get_executor()),
        step_(engine, server_context.WithCancel(gone_), ip_),
        config_(engine.config),
        draining_(draining) {
    timer_.expires_at(Clock::time_point::max());
  }

  ~Connection() { counter_.Closed(ip_); }

  template <class Socket>
  static std::string PeerAddress(const Socket& socket) {
    boost::system::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    return ec ? std::string() : peer.address().to_string();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start() {
    asio::co_spawn(socket_.get_executor(), Watch(shared_from_this()), asio::detached);
    asio::co_spawn(socket_.get_executor(), Serve(shared_from_this()), asio::detached);
  }

  // On the connection's own thread, once the server drains: a connection
  // that waits for its next request and has nothing unread is closed now;
  // any other finishes the request it is on (see Loop).
  void Drain() {
    // A request that came in unread is answered, then the connection closes.
    if (!waiting_between_requests_ || HasUnread()) return;
    boost::system::error_code ignored;
    socket_.cancel(ignored);
  }

 private:
  using State = RequestStep::State;

  void SetDeadline(Clock::duration timeout) {
    deadline_ = Clock::now() + timeout;
    if (deadline_ < timer_.expiry()) timer_.expires_at(deadline_);
  }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  // Cancels the pending read or write when its deadline passes. The timer is
  // re-armed only when a deadline comes earlier than it, so a busy
  // connection costs no timer work per request.
  static asio::awaitable<void> Watch(std::shared_ptr<Connection> self) {
    for (;;) {
      co_await self->timer_.async_wait(kAsTuple);
      if (self->closed_) co_return;
      if (self->deadline_ <= Clock::now()) {
        self->timed_out_ = true;
        self->deadline_ = Clock::time_point::max();
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);
      }
      self->timer_.expires_at(self->deadline_);
    }
  }

  static bool IsDisconnect(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::operation_aborted;
  }

  static asio::awaitable<void> Serve(std::shared_ptr<Connection> self) {
    self->worker_.connections.insert(self.get());
    co_await self->Loop();
    self->worker_.connections.erase(self.get());
    self->closed_ = true;
    self->gone_.Cancel();  // a context a handler kept ends with the connection
    boost::system::error_code ignored;
    self->socket_.close(ignored);
    self->timer_.cancel();
  }

  // Socket concerns only; everything about the request is the step's.
  asio::awaitable<void> Loop() {
    for (bool first = true;; first = false) {
      step_.Next();
      if (!co_await ReadRequest(first)) co_return;
      ClearDeadline();
      if (step_.state() == State::kBlocking) co_await RunBlocking();
      if (draining_.load(std::memory_order_acquire)) step_.CloseAfter();
      step_.WriteHead(worker_.date.Now());
      if (!co_await Write(step_.Body())) co_return;
      if (step_.Refused()) {
        co_await Linger();
        co_return;
      }
      if (!step_.KeepAlive()) co_return;
    }
  }

  std::string_view Buffered() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  asio::awaitable<boost::system::error_code> ReadSome() {
    // As much as the buffer holds already, within bounds.
    const size_t room = std::clamp<size_t>(buffer_.capacity() - buffer_.size(), 4096, 65536);
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(room), kAsTuple);
    buffer_.commit(n);
    co_return ec;
  }

  // Feeds the step until it can go on; false when the connection just
  // closes: the client went away, or stayed silent between requests.
  asio::awaitable<bool> ReadRequest(bool first) {
    if (buffer_.size() == 0) {
      // Between requests: wait for the next one's first bytes, unless the
      // server drains and nothing has come.
      if (draining_.load(std::memory_order_acquire) && !HasUnread()) co_return false;
      SetDeadline(first ? config_.header_timeout : config_.idle_timeout);
      waiting_between_requests_ = true;
      const auto idle_error = co_await ReadSome();
      waiting_between_requests_ = false;
      if (idle_error) {
        if (!timed_out_ || !first) co_return false;
        step_.Refuse(408);
        co_return true;
      }
    }
    SetDeadline(config_.header_timeout);
    bool body_deadline = false;
    for (;;) {
      buffer_.consume(step_.Feed(Buffered(), worker_.files));
      if (!body_deadline && step_.HeaderDone()) {
        body_deadline = true;
        SetDeadline(config_.body_timeout);
      }
      const State state = step_.state();
      if (state == State::kBlocking || state == State::kRespond) co_return true;
      if (state == State::kNeedRoom) {
        if (!co_await WaitForRoom()) {
          step_.Refuse(503);
          co_return true;
        }
        continue;
      }
      if (state == State::kContinue) {
        auto [ec, n] =
            co_await asio::async_write(socket_, asio::buffer(kContinueResponse), kAsTuple);
        if (ec) co_return false;
        continue;
      }
      if (const auto ec = co_await ReadSome()) {
        if (!timed_out_ && IsDisconnect(ec)) co_return false;
        step_.Refuse(timed_out_ ? 408 : 400);
        co_return true;
      }
      // The deadline passed between two reads, where the watch had nothing
      // to cancel: a client that streams fast must not outlive it.
      if (timed_out_) {
        step_.Refuse(408);
        co_return true;
      }
    }
  }

  // Waits, reading nothing meanwhile, until the body budget grants the
  // body's room or the body's deadline passes; false then.
  asio::awaitable<bool> WaitForRoom() {
    BodyBudget& budget = step_.Budget();
    const uint64_t ticket = budget.Wait(step_.RoomWanted(), [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        asio::post(self->socket_.get_executor(), [self] { self->room_timer_.cancel(); });
      }
    });
    room_timer_.expires_at(deadline_);
    co_await room_timer_.async_wait(kAsTuple);
    auto room = budget.Withdraw(ticket);
    // Granted as the deadline passed: the watch found no read to cancel.
    if (!room || timed_out_) co_return false;
    step_.AdoptRoom(std::move(*room));
    co_return true;
  }

  // Bytes wait in the socket that nothing has read yet.
  bool HasUnread() {
    char byte = 0;
    return ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  // The step's blocking part on the pool, watching meanwhile for the client
  // to go away.
  asio::awaitable<void> RunBlocking() {
    watching_ = true;
    WatchPeer();
    auto run = [this] { step_.RunBlocking(); };
    co_await RunOnPool(pool_, run);
    watching_ = false;
    boost::system::error_code ignored;
    socket_.cancel(ignored);  // ends the watch
  }

  // Nothing reads the socket while a handler runs: when it turns readable
  // with nothing to read, the client closed it (or it failed), and the
  // request's context is cancelled so that its statement stops. Pipelined
  // bytes mean the client is still there; they wait for their turn.
  void WatchPeer() {
    socket_.async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
          if (ec || !self->watching_) return;
          char byte = 0;
          const ssize_t n =
              ::recv(self->socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
          if (n > 0) return;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            self->WatchPeer();
            return;
          }
          self->gone_.Cancel();
        });
  }

  asio::awaitable<bool> Write(std::string_view body) {
    SetDeadline(config_.write_timeout);
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(step_.Head()), asio::buffer(body)};
    auto [ec, n] = co_await asio::async_write(socket_, buffers, kAsTuple);
    ClearDeadline();
    co_return !ec;
  }

  // After a refusal: drains what the client still sends for a moment so
  // that it reads the answer before the connection closes. The bytes are
  // dropped in the kernel, never copied: a thousand clients that each stream
  // a large body nobody will read must not keep the IO threads busy copying.
  asio::awaitable<void> Linger() {
    boost::system::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    SetDeadline(config_.linger_timeout);
    for (;;) {
      auto [wait_error] = co_await socket_.async_wait(tcp::socket::wait_read, kAsTuple);
      if (wait_error || timed_out_ || !DiscardReceived()) break;
    }
  }

  // Drops what the socket has received, a few times over at most so that
  // other connections get their turn; false once the client has closed its
  // side or the socket failed.
  bool DiscardReceived() {
    constexpr size_t kAtOnce = size_t{1} << 20;
    for (int round = 0; round < 4; ++round) {
      const ssize_t n = ::recv(socket_.native_handle(), nullptr, kAtOnce, MSG_TRUNC | MSG_DONTWAIT);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  }

  tcp::socket socket_;
  const std::string ip_;
  Worker& worker_;
  HandlerPool& pool_;
  ConnectionCounter& counter_;
  asio::steady_timer timer_;
  asio::steady_timer room_timer_;
  // Cancels the context of the request in progress when the client goes.
  context::CancelSource gone_;
  RequestStep step_;
  const Config& config_;
  const std::atomic<bool>& draining_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timed_out_ = false;
  bool closed_ = false;
  bool watching_ = false;
  bool waiting_between_requests_ = false;
  boost::beast::flat_buffer buffer_;
};

}  // namespace

struct Server::Impl {
  explicit Impl(Engine& e)
      : engine(e), connections(e.config.max_connections, e.config.max_connections_per_ip) {}

  asio::awaitable<void> Accept() {
    size_t next = 0;
    for (;;) {
      Worker& worker = *workers[next++ % workers.size()];
      auto [ec, socket] = co_await acceptor->async_accept(worker.io, kAsTuple);
      if (ec) {
        if (!acceptor->is_open()) co_return;
        // Out of descriptors and the like: wait a little instead of spinning.
        asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(kAsTuple);
        continue;
      }
      std::string ip = Connection::PeerAddress(socket);
      // Past a limit the connection is closed before anything is read: one
      // client cannot take the room of all others.
      if (!connections.TryOpen(ip)) continue;
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Connection>(std::move(socket), std::move(ip), worker, engine, *pool,
                                   connections, root, draining)
          ->Start();
    }
  }

  // On the acceptor's thread: no new connection, then every connection
  // hears of the drain on its own thread.
  void StopAccepting() {
    boost::system::error_code ignored;
    acceptor->close(ignored);
    for (auto& worker : workers) {
      asio::post(worker->io, [&connections = worker->connections] {
        for (Connection* connection : connections) connection->Drain();
      });
    }
  }

  Engine& engine;
  std::atomic<bool> draining{false};
  // Stop() cancels every request's context through this one.
  context::CancelSource stopping;
  const context::Context root = context::Context::Background().WithCancel(stopping);
  ConnectionCounter connections;  // outlives the workers whose connections it counts
  std::vector<std::unique_ptr<Worker>> workers;
  std::optional<HandlerPool> pool;
  std::optional<tcp::acceptor> acceptor;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
};

Server::Server(Engine& engine) : impl_(std::make_unique<Impl>(engine)) {}

Server::~Server() { Stop(); }

errors::Result<uint16_t> Server::Start(std::string_view address) {
  std::lock_guard lock(mutex_);  // a Stop() from another thread waits for a whole start
  auto endpoint = ParseAddress(address);
  if (!endpoint) return errors::Fail(endpoint.error());
  const Config& config = impl_->engine.config;
  const int cpus = AvailableCpus();
  const int io_threads = config.io_threads > 0 ? config.io_threads : cpus;
  const int handler_threads =
      config.handler_threads > 0 ? config.handler_threads : std::max(8, 4 * cpus);
  const int handler_threads_max =
      config.handler_threads_max > 0 ? config.handler_threads_max : std::max(256, 64 * cpus);
  for (int i = 0; i < io_threads; ++i) impl_->workers.push_back(std::make_unique<Worker>());

  const int prepared = PreparedSocketCount() / io_threads;
  for (auto& worker : impl_->workers) PrepareSocketRecords(worker->io, prepared);
  auto& acceptor = impl_->acceptor.emplace(impl_->workers.front()->io);
  boost::system::error_code ec;
  const std::string where = "listen tcp4 " + std::string(address) + ": ";
  // System texts start with a capital; ours are lower case throughout.
  const auto text = [](const boost::system::error_code& error) {
    std::string message = error.message();
    if (!message.empty()) message[0] = AsciiLower(message[0]);
    return message;
  };
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (ec) return errors::Fail(where + "bind: " + text(ec));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errors::Fail(where + text(ec));
  const uint16_t port = acceptor.local_endpoint().port();

  impl_->pool.emplace(HandlerPool::Options{
      .min_threads = static_cast<size_t>(handler_threads),
      .max_threads = static_cast<size_t>(handler_threads_max),
  });
  for (auto& worker : impl_->workers) {
    impl_->guards.push_back(asio::make_work_guard(worker->io));
    worker->thread = std::thread([&io = worker->io] { io.run(); });
  }
  asio::co_spawn(impl_->workers.front()->io, impl_->Accept(), asio::detached);
  return port;
}

void Server::Wait() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopped_; });
}

bool Server::Draining() const { return impl_->draining.load(std::memory_order_acquire); }

bool Server::Drain(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !impl_->acceptor) return true;
    if (!impl_->draining.exchange(true, std::memory_order_acq_rel)) {
      asio::post(impl_->workers.front()->io, [impl = impl_.get()] { impl->StopAccepting(); });
    }
  }
  const bool drained = impl_->connections.WaitUntilNone(deadline) == 0;
  Stop();
  return drained;
}

void Server::Stop() {
  std::unique_lock lock(mutex_);
  if (stopped_ || !impl_->acceptor) {
    stopped_ = true;
    stopped_cv_.notify_all();
    return;
  }
  // Handlers still running learn first, so that their statements end.
  impl_->stopping.Cancel();
  if (!impl_->workers.empty()) {
    asio::post(impl_->workers.front()->io, [this] {
      boost::system::error_code ignored;
      impl_->acceptor->close(ignored);
    });
  }
  impl_->guards.clear();
  for (auto& worker : impl_->workers) worker->io.stop();
  for (auto& worker : impl_->workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
  // Handlers still running finish before their connections go away.
  if (impl_->pool) impl_->pool->Join();
  impl_->acceptor.reset();
  impl_->workers.clear();
  impl_->pool.reset();
  stopped_ = true;
  stopped_cv_.notify_all();
}

}  // namespace detail
}  // namespace web
