// A dedicated connection that LISTENs on channels and hands every
// notification to the subscriber of its channel, on a thread of its own.
// When the connection breaks it connects and LISTENs again, then tells every
// subscriber that notifications may have been missed in between.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/db/config.h"
#include "common/db/pool.h"
#include "common/errors/errors.h"

namespace db {

struct Subscription {
  std::string channel;
  // One notification on the channel, in the order the server delivered them.
  std::function<void(std::string_view payload)> notified;
  // Called after a new connection LISTENs again: whatever was sent while
  // none listened is lost, so the subscriber catches up from the tables here.
  // A failure drops the connection and the listener tries again. Not called
  // for the first connection, which Start makes before it returns.
  std::function<errors::Status()> missed;
};

struct ListenerOptions {
  // The wait before connecting again doubles from the first to the last.
  std::chrono::milliseconds first_retry{100};
  std::chrono::milliseconds last_retry{5000};
  // After this long without a word from the server, one empty statement
  // finds a server that went silent (its host gone, say), when its answer
  // does not come within heartbeat_timeout: a stall is noticed within the
  // sum of the two.
  std::chrono::milliseconds heartbeat{3000};
  std::chrono::milliseconds heartbeat_timeout{3000};
  // Told every failure the listener recovers from by itself: a lost
  // connection, a failed reconnection, a failed catch-up.
  std::function<void(const errors::Error&)> failed;
};

class Listener {
 public:
  // Connects and LISTENs on every subscription's channel before it returns,
  // so that nothing sent after Start is missed; fails when that fails.
  static errors::Result<std::unique_ptr<Listener>> Start(Pool::Connector connect,
                                                         std::vector<Subscription> subscriptions,
                                                         ListenerOptions options = {});
  // Stops the thread and closes the connection.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The server process of the current connection, as statement logs and
  // pg_stat_activity name it; 0 while there is none.
  int BackendPid() const { return backend_pid_.load(); }

  class Key {
    friend class Listener;
    Key() = default;
  };
  Listener(Key, Pool::Connector connect, std::vector<Subscription> subscriptions,
           ListenerOptions options);

 private:
  errors::Result<std::unique_ptr<Conn>> ConnectAndListen(const context::Context& ctx) const;
  void Run(const std::stop_token& stop, std::unique_ptr<Conn> conn);
  // Listens on `conn` until it breaks or the listener stops.
  void Serve(const context::Context& ctx, Conn& conn) const;
  errors::Status CatchUp() const;
  void Dispatch(const Notification& notification) const;
  void Report(const errors::Error& error) const;

  const Pool::Connector connect_;
  const std::vector<Subscription> subscriptions_;
  const ListenerOptions options_;
  const context::CancelSource cancel_;
  std::atomic<int> backend_pid_{0};
  std::jthread thread_;
};

// The libpq settings of the listening connection: TCP keepalives that find
// a peer gone without a reset, and a limit on data left unacknowledged.
inline constexpr std::string_view kListenerKeepalives =
    "keepalives=1 keepalives_idle=5 keepalives_interval=2 keepalives_count=2 "
    "tcp_user_timeout=9000";

// A listener on the database of `config`, whose settings are checked and
// completed as NewDB does, over a connection with kListenerKeepalives.
errors::Result<std::unique_ptr<Listener>> NewListener(const Config& config,
                                                      std::vector<Subscription> subscriptions,
                                                      ListenerOptions options = {});

}  // namespace db
