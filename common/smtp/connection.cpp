/*
 * Wraps asynchronous socket work in blocking calls. Open connects, and after that Write, ReadReply
 * and StartTls each set a deadline and pass their operation to RunUntil, which drives the
 * connection's own io_context until the operation ends or time runs out. The first operation that
 * fails clears usable_, and RunUntil refuses everything after it. Incoming bytes gather in
 * buffer_, are parsed into replies_ and are handed out one at a time. Once tls_ is set, reads and
 * writes go through it instead of the bare socket.
 */
#include "common/smtp/connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace smtp {
namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The cast cuts fractions off: 1500 microseconds read as "1 ms".
std::string Milliseconds(Connection::Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         " ms";
}

// A plain socket reports the peer's close as eof; a TLS stream reports stream_truncated when TCP
// ends without the TLS closing message. Callers see both as the server closing the connection.
bool IsEndOfStream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

bool IsLoopback(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().is_loopback();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

Connection::Connection(Clock::duration timeout) : timeout_(timeout), socket_(io_) {}

// The overloads taking an error_code are used because the socket may never have connected or may
// be closed already, and a destructor must not throw.
Connection::~Connection() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

errors::Result<std::unique_ptr<Connection>> Connection::Open(std::string_view host,
                                                             std::uint16_t port,
                                                             Clock::duration timeout) {
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<Connection> connection(new Connection(timeout));
  if (auto status = connection->Connect(host, port); !status) {
    return std::unexpected(std::move(status.error()));
  }
  return connection;
}

// The TLS stream runs over this same socket, so closing it aborts encrypted and plain operations
// alike.
template <class Start>
errors::Status Connection::RunUntil(Start&& start, Clock::time_point deadline,
                                    std::string_view what) {
  return RunUntil(
      std::forward<Start>(start),
      [this] {
        error_code ignored;
        socket_.close(ignored);
      },
      deadline, what);
}

// The completion handler writes to `outcome` on this stack frame, and operations refer to the
// caller's buffers as well, so this must not return while one is pending. An empty `outcome` means
// the handler has not run; one that holds a zero error code means success.
template <class Start, class Cancel>
errors::Status Connection::RunUntil(Start&& start, Cancel&& cancel, Clock::time_point deadline,
                                    std::string_view what) {
  if (!usable_) return errors::Fail(std::string(what) + ": connection already failed");
  std::optional<error_code> outcome;
  start([&outcome](error_code ec) { outcome = ec; });
  // An io_context that ran out of work stays stopped, and without the restart the next run would
  // return at once without doing anything.
  io_.restart();
  io_.run_until(deadline);
  if (!outcome) {
    usable_ = false;
    cancel();  // aborts the pending operation
    io_.restart();
    io_.run();  // lets it complete before its buffers go away
    // Names the whole limit, not the time this step had left.
    return errors::Fail(std::string(what) + ": timed out after " + Milliseconds(timeout_));
  }
  if (*outcome) {
    usable_ = false;
    if (IsEndOfStream(*outcome)) {
      return errors::Fail(std::string(what) + ": connection closed by the server");
    }
    return errors::Fail(std::string(what) + ": " + outcome->message());
  }
  return {};
}

errors::Status Connection::Connect(std::string_view host, std::uint16_t port) {
  // One deadline covers both stages: with a limit of 10 s, a lookup that takes 3 s leaves 7 s for
  // connecting.
  const auto deadline = Clock::now() + timeout_;
  const std::string name(host);
  std::vector<tcp::endpoint> endpoints;
  error_code parse_error;
  // A literal address needs no lookup and becomes the only endpoint.
  if (const auto address = asio::ip::make_address(name, parse_error); !parse_error) {
    endpoints.emplace_back(address, port);
  } else {
    // A name lookup blocked inside the system resolver can outlast the limit:
    // cancelling only takes effect once the lookup returns.
    tcp::resolver resolver(io_);
    tcp::resolver::results_type results;
    // The socket is not open during the lookup, so closing it would abort nothing; the resolver's
    // own cancel is passed instead.
    auto resolved = RunUntil(
        [&](auto done) {
          resolver.async_resolve(name, std::to_string(port),
                                 [&results, done](error_code ec, tcp::resolver::results_type r) {
                                   results = std::move(r);
                                   done(ec);
                                 });
        },
        [&resolver] { resolver.cancel(); }, deadline, "resolve " + name);
    if (!resolved) return resolved;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  // Tries the endpoints in order until one accepts, all under the same deadline.
  auto connected = RunUntil(
      [&](auto done) {
        asio::async_connect(socket_, endpoints,
                            [done](error_code ec, const tcp::endpoint&) { done(ec); });
      },
      deadline, "connect to " + name + ":" + std::to_string(port));
  if (!connected) return connected;
  error_code ec;
  // With several endpoints only the socket knows which one answered.
  const auto remote = socket_.remote_endpoint(ec);
  if (ec) return errors::Fail("connect to " + name + ": " + ec.message());
  peer_address_ = remote.address();
  return {};
}

// Succeeds only when all of `bytes` has been written, since async_write repeats partial writes.
// The view is not copied; it stays valid because this call blocks until the operation is over.
errors::Status Connection::Write(std::string_view bytes) {
  const auto deadline = Clock::now() + timeout_;
  return RunUntil(
      [&](auto done) {
        auto handler = [done](error_code ec, std::size_t) { done(ec); };
        if (tls_) {
          asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()), handler);
        } else {
          asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), handler);
        }
      },
      deadline, "write");
}

// May return fewer bytes than `size`; the caller loops until a reply is complete.
errors::Result<std::size_t> Connection::ReadSome(char* data, std::size_t size,
                                                 Clock::time_point deadline) {
  std::size_t received = 0;
  auto status = RunUntil(
      [&](auto done) {
        auto handler = [&received, done](error_code ec, std::size_t n) {
          received = n;
          done(ec);
        };
        if (tls_) {
          tls_->async_read_some(asio::buffer(data, size), handler);
        } else {
          socket_.async_read_some(asio::buffer(data, size), handler);
        }
      },
      deadline, "read reply");
  if (!status) return std::unexpected(std::move(status.error()));
  return received;
}

errors::Result<Reply> Connection::ReadReply() {
  // One limit for the whole reply, so a server that trickles bytes cannot
  // stretch it.
  const auto deadline = Clock::now() + timeout_;
  // Parsing comes before reading, because an earlier read may have brought more than one reply. If
  // a chunk yields two, the first call returns one and the next call takes the other from the
  // queue without touching the socket.
  while (replies_.empty()) {
    auto parsed = ParseReplies(buffer_);
    buffer_.erase(0, parsed.consumed);
    if (parsed.error) {
      // After a malformed reply there is no telling where the next one starts, so the connection
      // is given up.
      usable_ = false;
      return std::unexpected(std::move(*parsed.error));
    }
    for (auto& reply : parsed.replies) replies_.push_back(std::move(reply));
    if (!replies_.empty()) break;
    std::array<char, 4096> chunk;
    const auto received = ReadSome(chunk.data(), chunk.size(), deadline);
    if (!received) return std::unexpected(received.error());
    buffer_.append(chunk.data(), *received);
  }
  Reply reply = std::move(replies_.front());
  replies_.pop_front();
  return reply;
}

errors::Status Connection::StartTls(std::string_view host) {
  buffer_.clear();
  replies_.clear();

  tls_context_.emplace(asio::ssl::context::tls_client);
  error_code ec;
  tls_context_->set_default_verify_paths(ec);
  if (ec) return errors::Fail("tls: load the trust store: " + ec.message());
  SSL_CTX_set_min_proto_version(tls_context_->native_handle(), TLS1_2_VERSION);
  tls_context_->set_verify_mode(asio::ssl::verify_peer);

  // The stream holds a reference to socket_, so the same TCP connection carries on under TLS.
  tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket_, *tls_context_);
  SSL* ssl = tls_->native_handle();
  const std::string name(host);
  error_code parse_error;
  // The parsed address is discarded; only whether parsing worked matters, as it picks the kind of
  // name check.
  asio::ip::make_address(name, parse_error);
  if (!parse_error) {
    // An address is matched against the certificate's IP entries; SNI takes names only.
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) != 1) {
      return errors::Fail("tls: bad server address " + name);
    }
  } else if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
             SSL_set1_host(ssl, name.c_str()) != 1) {
    return errors::Fail("tls: bad server name " + name);
  }

  const auto deadline = Clock::now() + timeout_;
  auto handshake = RunUntil(
      [&](auto done) {
        tls_->async_handshake(asio::ssl::stream_base::client, [done](error_code e) { done(e); });
      },
      deadline, "tls handshake");
  if (!handshake) {
    // A rejected certificate surfaces as a general handshake error, so the stored verification
    // result is read to give the real cause. If it is X509_V_OK, the failure lay elsewhere and the
    // original error is returned.
    if (const long verify = SSL_get_verify_result(ssl); verify != X509_V_OK) {
      return errors::Fail(std::string("tls handshake: certificate of ") + name +
                          " not trusted: " + X509_verify_cert_error_string(verify));
    }
  }
  return handshake;
}

}  // namespace smtp
