// One client connection to an SMTP server: TCP, optionally upgraded to TLS,
// with every operation bounded by a time limit so a dead server cannot hold
// the caller. Synchronous interface over Boost.Asio; one connection per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "common/errors/errors.h"
#include "common/smtp/reply.h"

namespace smtp {

// True for 127.0.0.0/8, ::1 and 127.0.0.0/8 written as an IPv4-mapped IPv6 address.
bool IsLoopback(const boost::asio::ip::address& address);

class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // Resolves `host` and connects, the two together within `timeout`; the same
  // limit then applies to every later write, reply and the TLS handshake.
  static errors::Result<std::unique_ptr<Connection>> Open(std::string_view host, std::uint16_t port,
                                                          Clock::duration timeout);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  errors::Status Write(std::string_view bytes);
  // The next complete reply, which may span several lines.
  errors::Result<Reply> ReadReply();

  // Upgrades to TLS, verifying the server's certificate against the system
  // trust store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and for `host`.
  // Whatever the server sent before the handshake is dropped: plaintext that
  // arrived ahead of it could have been injected by anyone on the path.
  errors::Status StartTls(std::string_view host);

  bool IsTls() const { return tls_ != nullptr; }
  // False once an I/O operation failed or timed out: the peer is gone.
  bool IsUsable() const { return usable_; }
  const boost::asio::ip::address& PeerAddress() const { return peer_address_; }

 private:
  explicit Connection(Clock::duration timeout);

  errors::Status Connect(std::string_view host, std::uint16_t port);
  errors::Result<std::size_t> ReadSome(char* data, std::size_t size, Clock::time_point deadline);

  // Runs the asynchronous operation that `start` begins until it completes or
  // `deadline` passes; on expiry the socket is closed, which aborts it.
  template <class Start>
  errors::Status RunUntil(Start&& start, Clock::time_point deadline, std::string_view what);
  // The same with `cancel` to abort the operation instead of closing the socket.
  template <class Start, class Cancel>
  errors::Status RunUntil(Start&& start, Cancel&& cancel, Clock::time_point deadline,
                          std::string_view what);

  Clock::duration timeout_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::address peer_address_;
  std::optional<boost::asio::ssl::context> tls_context_;
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  std::string buffer_;         // received bytes not yet part of a complete reply
  std::deque<Reply> replies_;  // complete replies not yet handed out
  bool usable_ = true;
};

}  // namespace smtp
