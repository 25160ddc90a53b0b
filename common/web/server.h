// The socket side of the framework: an IPv4 acceptor, IO threads that read
// and write with Beast, and the pool that runs the handlers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/errors/errors.h"

namespace web::detail {

class Engine;

class Server {
 public:
  explicit Server(Engine& engine);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving on background threads; returns the bound port.
  errors::Result<uint16_t> Start(std::string_view address);
  // Blocks until Stop() has finished.
  void Wait();
  // Stops accepting, ends every connection and joins the threads. Must not
  // be called from a handler.
  void Stop();
  // Stops accepting; requests in flight finish and are answered with
  // "Connection: close", connections waiting between requests are kept for
  // their next request (answered the same way) for a grace, then close.
  // Waits up to `timeout` for the last connection to end, then Stop(). False
  // when connections were still open at the timeout. Must not be called from
  // a handler.
  bool Drain(std::chrono::milliseconds timeout);
  // True once Drain() has begun.
  bool Draining() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::mutex mutex_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

}  // namespace web::detail
