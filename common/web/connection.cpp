#include "common/web/connection.h"

#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <type_traits>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>

#include "common/web/handler_pool.h"
#include "common/web/request_step.h"

namespace web::detail {

bool ConnectionCounter::TryOpen(const std::string& ip) {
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

void ConnectionCounter::Closed(const std::string& ip) {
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
  const auto second = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();
  if (now - last < second) return;
  if (last_release_.compare_exchange_strong(last, now)) malloc_trim(0);
}

size_t ConnectionCounter::WaitUntilNone(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  none_open_.wait_until(lock, deadline,
                        [this] { return open_.load(std::memory_order_acquire) == 0; });
  return open_.load(std::memory_order_acquire);
}

void BlockBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

namespace {

// Takes back the SIGPIPE that a write to a closed socket left pending on
// this thread, where it is blocked.
void DiscardBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec zero{};
  while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
  }
}

}  // namespace

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<tcp::socket>;
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// A TLS stream makes a record of each buffer it is given: the head and body
// of a response up to this size are joined first, to go out as one.
constexpr size_t kJoinedWriteLimit = 64 * 1024;
// A file too big to keep in memory goes in slices, one per connection and
// turn of the event loop: small enough that the thread's other connections
// wait little while fifty readers of a photo each take their turn.
constexpr size_t kFileSlice = 16 * 1024;
// Through TLS its bytes pass our memory: the one buffer a connection holds
// while it sends such a file.
constexpr size_t kTlsFileBuffer = 64 * 1024;

// The socket's peer has shut down its side: with TLS, the bytes a client
// leaves behind when it goes are its close_notify, not a next request.
bool PeerHungUp(int fd) {
  pollfd watched{.fd = fd, .events = POLLRDHUP, .revents = 0};
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & (POLLRDHUP | POLLHUP)) != 0;
}

// One connection over a plain socket or a TLS stream: the same loop, the
// handshake and the TLS goodbye apart.
template <class Stream>
class Connection final : public Drainable, public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  // `counter` has admitted the connection from `ip`; `keep` is what the
  // stream needs alive (its TLS context).
  // `drain` tells it when to close (see DrainState).
  Connection(Stream stream, std::shared_ptr<const void> keep, std::string ip, Worker& worker,
             Engine& engine, HandlerPool& pool, ConnectionCounter& counter,
             const context::Context& server_context, const DrainState& drain)
      : keep_(std::move(keep)),
        socket_(std::move(stream)),
        ip_(std::move(ip)),
        worker_(worker),
        pool_(pool),
        counter_(counter),
        timer_(socket_.get_executor()),
        room_timer_(socket_.get_executor()),
        fiber_(std::make_shared<Fiber>(socket_.get_executor(), pool)),
        context_(suspend::With(server_context.WithCancel(gone_), fiber_)),
        step_(engine, context_, ip_),
        config_(engine.config),
        drain_(drain) {
    timer_.expires_at(Clock::time_point::max());
  }

  ~Connection() override { counter_.Closed(ip_); }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Start() {
    asio::co_spawn(socket_.get_executor(), Watch(this->shared_from_this()), asio::detached);
    asio::co_spawn(socket_.get_executor(), Serve(this->shared_from_this()), asio::detached);
  }

  // On the connection's own thread, once the drain's grace for idle
  // connections is over: a kept-alive connection that waits for its next
  // request and has nothing unread is closed now; any other finishes the
  // request it is on (see Loop). A new connection gets its first request:
  // its client connected while the listener was open and is about to send
  // it.
  void CloseIfIdle() override {
    // A request that came in unread is answered, then the connection closes.
    if (!waiting_between_requests_ || HasUnread()) return;
    boost::system::error_code ignored;
    Socket().cancel(ignored);
  }

 private:
  using State = RequestStep::State;

  void SetDeadline(Clock::duration timeout) {
    deadline_ = Clock::now() + timeout;
    if (deadline_ < timer_.expiry()) timer_.expires_at(deadline_);
  }
  void ClearDeadline() { deadline_ = Clock::time_point::max(); }

  // The TCP socket under the stream.
  tcp::socket& Socket() { return boost::beast::get_lowest_layer(socket_); }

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
        self->Socket().cancel(ignored);
      }
      self->timer_.expires_at(self->deadline_);
    }
  }

  static bool IsDisconnect(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
           ec == asio::ssl::error::stream_truncated;
  }

  static asio::awaitable<void> Serve(std::shared_ptr<Connection> self) {
    self->worker_.connections.insert(self.get());
    if (co_await self->Handshake()) co_await self->Loop();
    self->worker_.connections.erase(self.get());
    self->closed_ = true;
    self->gone_.Cancel();  // a context a handler kept ends with the connection
    boost::system::error_code ignored;
    self->Socket().close(ignored);
    self->timer_.cancel();
  }

  // The header deadline covers the handshake: a client that never finishes
  // it holds its connection no longer than one that never sends a header.
  asio::awaitable<bool> Handshake() {
    if constexpr (kTls) {
      SetDeadline(config_.header_timeout);
      auto [ec] = co_await socket_.async_handshake(asio::ssl::stream_base::server, kAsTuple);
      ClearDeadline();
      co_return !ec && !timed_out_;
    }
    co_return true;
  }

  // Socket concerns only; everything about the request is the step's.
  asio::awaitable<void> Loop() {
    for (bool first = true;; first = false) {
      step_.Next();
      if (!co_await ReadRequest(first)) co_return;
      ClearDeadline();
      size_t sent = 0;
      if (step_.state() == State::kBlocking) {
        sent = co_await RunBlocking();
        // Its client is gone, or the server stops and cuts it off.
        if (context_.Err()) {
          if (client_gone_) NoteAccess(kClientClosedRequest);
          co_return;
        }
      } else {
        PrepareResponse(worker_.date);
      }
      const bool written = co_await Write(sent);
      NoteAccess();
      if (!written) co_return;
      if (step_.Refused()) {
        co_await Linger();
        co_return;
      }
      if (!step_.KeepAlive()) {
        if constexpr (kTls) co_await Linger();
        co_return;
      }
    }
  }

  // What the access log records of a request whose client left before its
  // answer: nothing was sent.
  static constexpr int kClientClosedRequest = 499;

  void NoteAccess() const { NoteAccess(step_.StatusWritten(), step_.BodySize()); }
  void NoteAccess(int status, size_t bytes = 0) const {
    if (!config_.access_log) return;
    config_.access_log(step_.Request(), Access{
                                            .status = status,
                                            .bytes = bytes,
                                            .duration = Clock::now() - started_,
                                        });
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
    started_ = Clock::now();  // a silent client's 408 counts from here
    if (buffer_.size() == 0) {
      // Between requests: wait for the next one's first bytes, also while
      // the server drains (its answer closes the connection), unless the
      // drain's grace for idle connections is over and nothing has come.
      if (!first && drain_.closing_idle.load(std::memory_order_acquire) && !HasUnread())
        co_return false;
      SetDeadline(first ? config_.header_timeout : config_.idle_timeout);
      waiting_between_requests_ = !first;
      const auto idle_error = co_await ReadSome();
      waiting_between_requests_ = false;
      if (idle_error) {
        if (!timed_out_ || !first) co_return false;
        step_.Refuse(408);
        co_return true;
      }
    }
    started_ = Clock::now();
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
        switch (co_await WaitForRoom()) {
          case Room::kGranted:
            continue;
          case Room::kClientLeft:
            co_return false;
          case Room::kRefused:
            step_.Refuse(503);
            co_return true;
        }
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

  enum class Room { kGranted, kRefused, kClientLeft };

  // Waits, reading nothing meanwhile, until the body budget grants the
  // body's room, the body's deadline passes (kRefused) or the client goes
  // away; whichever way it ends, the place in the queue is given up, so the
  // bodies behind do not wait for a client that left.
  asio::awaitable<Room> WaitForRoom() {
    BodyBudget& budget = step_.Budget();
    const uint64_t ticket = budget.Wait(step_.RoomWanted(), [weak = this->weak_from_this()] {
      if (auto self = weak.lock()) {
        asio::post(self->socket_.get_executor(), [self] { self->room_timer_.cancel(); });
      }
    });
    room_timer_.expires_at(deadline_);
    client_left_ = false;
    const uint64_t watch = ++room_watch_;
    WatchWhileWaitingForRoom(watch);
    // The client may have gone before the watch began.
    if (ClientLeft()) {
      client_left_ = true;
    } else {
      co_await room_timer_.async_wait(kAsTuple);
    }
    ++room_watch_;
    boost::system::error_code ignored;
    Socket().cancel(ignored);  // ends the watch
    auto room = budget.Withdraw(ticket);
    if (client_left_) co_return Room::kClientLeft;
    // Granted as the deadline passed: the watch found no read to cancel.
    if (!room || timed_out_) co_return Room::kRefused;
    step_.AdoptRoom(std::move(*room));
    co_return Room::kGranted;
  }

  // Wakes WaitForRoom when the client goes away. The socket is not read
  // meanwhile, so each wake-up is new bytes or the client's end.
  void WatchWhileWaitingForRoom(uint64_t watch) {
    Socket().async_wait(tcp::socket::wait_read, [self = this->shared_from_this(),
                                                 watch](const boost::system::error_code& ec) {
      if (ec || self->room_watch_ != watch) return;
      if (!self->ClientLeft()) {
        self->WatchWhileWaitingForRoom(watch);
        return;
      }
      self->client_left_ = true;
      self->room_timer_.cancel();
    });
  }

  // While a body waits unread: its client closed or reset the connection.
  // One that has shut down its sending side counts as gone too, as it does
  // while its handler runs (see WatchPeer).
  bool ClientLeft() {
    const int fd = Socket().native_handle();
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
    return PeerHungUp(fd);
  }

  // Bytes wait in the socket that nothing has read yet.
  bool HasUnread() {
    char byte = 0;
    return ::recv(Socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  void PrepareResponse(DateCache& date) {
    if (drain_.draining.load(std::memory_order_acquire)) step_.CloseAfter();
    step_.WriteHead(date.Now());
  }

  // The step's blocking part, watching meanwhile for the client to go away:
  // the rest of a kFiber route on this thread's fiber, anything else (and the
  // error a fiber ended with) on the pool. Over a plain socket the pool
  // thread also sends what the socket takes at once, so the answer leaves
  // without waiting for this thread's next turn; how many bytes of it went.
  // A request whose context ended sends nothing there: its client is gone,
  // or the server stops and cuts it off.
  asio::awaitable<size_t> RunBlocking() {
    watching_ = true;
    WatchPeer();
    bool cut_off = false;
    if (step_.Suspends()) {
      co_await RunOnFiber();
      // A statement the end of the context stopped: no one to answer.
      cut_off = context_.Err().has_value();
    }
    size_t sent = 0;
    if (!cut_off && step_.state() == State::kBlocking) {
      auto run = [this, &sent] {
        step_.RunBlocking();
        PrepareResponse(pool_date_);
        if constexpr (!kTls) {
          if (!context_.Err()) sent = SendAtOnce();
        } else {
          (void)sent;  // through TLS the IO thread writes the answer
        }
      };
      co_await RunOnPool(pool_, run, asio::use_awaitable);
    } else if (!cut_off) {
      PrepareResponse(worker_.date);
    }
    watching_ = false;
    boost::system::error_code ignored;
    Socket().cancel(ignored);  // ends the watch
    co_return sent;
  }

  // Nothing runs once the server stops: the request is cut off (its
  // context has ended).
  asio::awaitable<void> RunOnFiber() {
    if (!worker_.fibers.Enter()) co_return;
    co_await fiber_->Run(worker_.stacks, [this] { step_.RunSuspended(); });
    worker_.fibers.Leave();
  }

  // Head and body in one non-blocking send; what failed or did not fit is
  // left to Write, which reports the failure.
  size_t SendAtOnce() {
    const std::string_view head = step_.Head();
    const std::string_view body = step_.Body();
    std::array<iovec, 2> parts{iovec{const_cast<char*>(head.data()), head.size()},
                               iovec{const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = body.empty() ? 1 : 2;
    const ssize_t n = ::sendmsg(Socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // Nothing reads the socket while a handler runs: when it turns readable
  // with nothing to read, the client closed it (or it failed), and the
  // request's context is cancelled so that its statement stops. Pipelined
  // bytes mean the client is still there; they wait for their turn.
  void WatchPeer() {
    Socket().async_wait(tcp::socket::wait_read, [self = this->shared_from_this()](
                                                    const boost::system::error_code& ec) {
      if (ec || !self->watching_) return;
      char byte = 0;
      const int fd = self->Socket().native_handle();
      const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0 && (!kTls || !PeerHungUp(fd))) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        self->WatchPeer();
        return;
      }
      self->client_gone_ = true;
      self->gone_.Cancel();
    });
  }

  // The response past its first `sent` bytes, and the file it sends in
  // slices.
  asio::awaitable<bool> Write(size_t sent) {
    if (!co_await WriteWhole(sent)) co_return false;
    const OpenFile* file = step_.Streamed();
    if (file == nullptr) co_return true;
    SetDeadline(config_.write_timeout);
    bool done = false;
    if constexpr (kTls) {
      done = co_await SendFileThroughTls(*file);
    } else {
      done = co_await SendFile(*file);
    }
    ClearDeadline();
    co_return done;
  }

  // A file's bytes by sendfile, a slice at a time: the thread's other
  // connections get their turn between slices, and nothing is copied into
  // our memory. The write deadline starts again at each slice that goes, so
  // only a reader that stalls is cut off. False when the connection must
  // close: the reader stalled or left, or the file shrank below the length
  // the head announced.
  asio::awaitable<bool> SendFile(const OpenFile& file) {
    boost::system::error_code ec;
    Socket().native_non_blocking(true, ec);
    if (ec) co_return false;
    off_t offset = 0;
    const auto end = static_cast<off_t>(file.size);
    while (offset < end) {
      const size_t slice = std::min(kFileSlice, static_cast<size_t>(end - offset));
      const ssize_t n = ::sendfile(Socket().native_handle(), file.fd, &offset, slice);
      if (n > 0) {
        SetDeadline(config_.write_timeout);
        co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        if (timed_out_) co_return false;
        continue;
      }
      const int err = errno;
      if (n == 0) co_return false;
      if (err == EINTR) continue;
      if (err == EPIPE) DiscardBrokenPipeSignal();
      if (err != EAGAIN && err != EWOULDBLOCK) co_return false;
      auto [wait_error] = co_await Socket().async_wait(tcp::socket::wait_write, kAsTuple);
      if (wait_error || timed_out_) co_return false;
    }
    co_return true;
  }

  // Through TLS: one buffer for the whole file, read into and written out in
  // turn, and freed after it.
  asio::awaitable<bool> SendFileThroughTls(const OpenFile& file) {
    std::string slice(kTlsFileBuffer, '\0');
    size_t done = 0;
    while (done < file.size) {
      const size_t want = std::min(kTlsFileBuffer, file.size - done);
      const ssize_t n = ::pread(file.fd, slice.data(), want, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) co_return false;
      auto [ec, written] = co_await asio::async_write(
          socket_, asio::buffer(slice.data(), static_cast<size_t>(n)), kAsTuple);
      if (ec || timed_out_) co_return false;
      done += static_cast<size_t>(n);
      SetDeadline(config_.write_timeout);
    }
    co_return true;
  }

  // The response's head and body, past their first `sent` bytes.
  asio::awaitable<bool> WriteWhole(size_t sent) {
    const std::string_view body = step_.Body();
    std::array<asio::const_buffer, 2> buffers{asio::buffer(step_.Head()), asio::buffer(body)};
    if (sent == asio::buffer_size(buffers)) co_return true;
    SetDeadline(config_.write_timeout);
    if constexpr (kTls) {
      if (body.size() <= kJoinedWriteLimit) {
        joined_.assign(step_.Head()).append(body);
        buffers = {asio::buffer(joined_), asio::const_buffer()};
      }
    }
    boost::beast::buffers_suffix rest(buffers);
    rest.consume(sent);
    auto [ec, n] = co_await asio::async_write(socket_, rest, kAsTuple);
    if constexpr (kTls) std::string().swap(joined_);  // idle connections hold no copy
    ClearDeadline();
    co_return !ec;
  }

  // After a refusal: drains what the client still sends for a moment so
  // that it reads the answer before the connection closes. The bytes are
  // dropped in the kernel, never copied: a thousand clients that each stream
  // a large body nobody will read must not keep the IO threads busy copying.
  // TLS says goodbye with close_notify first; the client's own ends the
  // wait, and what else it sends (a refused body goes on arriving) is
  // dropped unread.
  asio::awaitable<void> Linger() {
    SetDeadline(config_.linger_timeout);
    if constexpr (kTls) {
      co_await socket_.async_shutdown(kAsTuple);
      if (timed_out_) co_return;
    }
    boost::system::error_code ec;
    Socket().shutdown(tcp::socket::shutdown_send, ec);
    for (;;) {
      auto [wait_error] = co_await Socket().async_wait(tcp::socket::wait_read, kAsTuple);
      if (wait_error || timed_out_ || !DiscardReceived()) break;
    }
  }

  // Drops what the socket has received, a few times over at most so that
  // other connections get their turn; false once the client has closed its
  // side or the socket failed.
  bool DiscardReceived() {
    constexpr size_t kAtOnce = size_t{1} << 20;
    for (int round = 0; round < 4; ++round) {
      const ssize_t n =
          ::recv(Socket().native_handle(), nullptr, kAtOnce, MSG_TRUNC | MSG_DONTWAIT);
      if (n > 0) continue;
      return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    }
    return true;
  }

  const std::shared_ptr<const void> keep_;
  Stream socket_;
  const std::string ip_;
  Worker& worker_;
  HandlerPool& pool_;
  ConnectionCounter& counter_;
  asio::steady_timer timer_;
  asio::steady_timer room_timer_;
  // Cancels the context of the request in progress when the client goes.
  context::CancelSource gone_;
  // Where kFiber routes resume; the requests' contexts carry it.
  const std::shared_ptr<Fiber> fiber_;
  const context::Context context_;
  RequestStep step_;
  // The date of answers the pool thread sends (see RunBlocking).
  DateCache pool_date_;
  const Config& config_;
  const DrainState& drain_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point started_;  // the request's first byte
  bool timed_out_ = false;
  bool closed_ = false;
  bool watching_ = false;
  bool waiting_between_requests_ = false;  // kept alive, waiting for the next request
  bool client_left_ = false;               // seen while a body waited for its room
  bool client_gone_ = false;               // seen while the request ran
  uint64_t room_watch_ = 0;                // tells a stale watch of a past wait apart
  boost::beast::flat_buffer buffer_;
  std::string joined_;  // TLS only: a response's head and body as one buffer
};

}  // namespace

void StartConnection(tcp::socket socket, std::shared_ptr<TlsContext> tls, std::string ip,
                     Worker& worker, Engine& engine, HandlerPool& pool, ConnectionCounter& counter,
                     const context::Context& server_context, const DrainState& drain) {
  if (tls) {
    TlsStream stream(std::move(socket), *tls);
    std::make_shared<Connection<TlsStream>>(std::move(stream), std::move(tls), std::move(ip),
                                            worker, engine, pool, counter, server_context, drain)
        ->Start();
    return;
  }
  std::make_shared<Connection<tcp::socket>>(std::move(socket), nullptr, std::move(ip), worker,
                                            engine, pool, counter, server_context, drain)
      ->Start();
}

}  // namespace web::detail
