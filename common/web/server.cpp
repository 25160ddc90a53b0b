#include "common/web/server.h"

#include <linux/filter.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>

#include "common/context/context.h"
#include "common/suspend/blocking.h"
#include "common/web/connection.h"
#include "common/web/engine.h"
#include "common/web/handler_pool.h"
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
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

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

// Of the listeners that share a port, new connections go to the second,
// which during a rolling restart is the new process: the old one, about to
// close its listener, has none queued that the close would reset. Alone on
// the port, the index is out of range and the system picks the only one.
void PreferNewerListener(tcp::acceptor& acceptor) {
  std::array<sock_filter, 1> code{{{BPF_RET | BPF_K, 0, 0, 1}}};
  sock_fprog program{.len = static_cast<unsigned short>(code.size()), .filter = code.data()};
  // Without it (an old kernel) connections are spread by hash, as before.
  setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program,
             sizeof program);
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

template <class Socket>
std::string PeerAddress(const Socket& socket) {
  boost::system::error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  return ec ? std::string() : peer.address().to_string();
}

// How long a draining server keeps a kept-alive connection that waits for
// its next request. Clients that keep connections alive send the next
// request right after an answer, or after a reader's pause of a second or
// so; one that sends exactly as the grace ends may still find the
// connection closed, a race no server can win, and retries it as HTTP
// allows. The shutdown timeout bounds it.
constexpr auto kIdleGrace = std::chrono::seconds(2);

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
      std::string ip = PeerAddress(socket);
      // Past a limit the connection is closed before anything is read: one
      // client cannot take the room of all others.
      if (!connections.TryOpen(ip)) continue;
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      StartConnection(tcp::socket(std::move(socket)), engine.tls ? engine.tls->Current() : nullptr,
                      std::move(ip), worker, engine, *pool, connections, root, drain);
    }
  }

  // On the acceptor's thread: no new connection. Open ones close after
  // their next answer (see DrainState).
  void StopAccepting() {
    boost::system::error_code ignored;
    acceptor->close(ignored);
  }

  // Waits for the connections to end until `deadline`; true when they all
  // did. Kept-alive connections that wait for their next request get the
  // grace first: a client that sends at its usual pace gets its answer (with
  // "Connection: close") rather than a connection closed under its feet.
  bool AwaitDrained(Clock::time_point deadline) {
    const auto grace_end = std::min(deadline, Clock::now() + kIdleGrace);
    if (connections.WaitUntilNone(grace_end) == 0) return true;
    drain.closing_idle.store(true, std::memory_order_release);
    for (auto& worker : workers) {
      asio::post(worker->io, [&open = worker->connections] {
        for (Drainable* connection : open) connection->CloseIfIdle();
      });
    }
    return connections.WaitUntilNone(deadline) == 0;
  }

  Engine& engine;
  DrainState drain;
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
  // A certificate that cannot be used ends the start, before anything binds.
  if (impl_->engine.tls) {
    if (auto loaded = impl_->engine.tls->Reload(); !loaded) return errors::Fail(loaded.error());
  }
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
  if (!ec && config.reuse_port) acceptor.set_option(ReusePort(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (ec) return errors::Fail(where + "bind: " + text(ec));
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errors::Fail(where + text(ec));
  if (config.reuse_port) PreferNewerListener(acceptor);
  const uint16_t port = acceptor.local_endpoint().port();

  impl_->pool.emplace(HandlerPool::Options{
      .min_threads = static_cast<size_t>(handler_threads),
      .max_threads = static_cast<size_t>(handler_threads_max),
  });
  for (auto& worker : impl_->workers) {
    impl_->guards.push_back(asio::make_work_guard(worker->io));
    worker->thread = std::thread([&io = worker->io] {
      BlockBrokenPipeSignal();
      const suspend::IoThreadScope io_thread;
      io.run();
    });
  }
  asio::co_spawn(impl_->workers.front()->io, impl_->Accept(), asio::detached);
  return port;
}

void Server::Wait() {
  std::unique_lock lock(mutex_);
  stopped_cv_.wait(lock, [this] { return stopped_; });
}

bool Server::Draining() const { return impl_->drain.draining.load(std::memory_order_acquire); }

bool Server::Drain(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !impl_->acceptor) return true;
    if (!impl_->drain.draining.exchange(true, std::memory_order_acq_rel)) {
      asio::post(impl_->workers.front()->io, [impl = impl_.get()] { impl->StopAccepting(); });
    }
  }
  const bool drained = impl_->AwaitDrained(deadline);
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
  // Handlers still running learn first, so that their statements end; the
  // threads go on until the requests on their fibers have ended that way
  // (each of their waits ends with the context), and no fiber starts after.
  impl_->stopping.Cancel();
  for (auto& worker : impl_->workers) worker->fibers.CloseAndWait();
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
