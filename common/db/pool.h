// The connection pool: hands out connections to one caller at a time, keeps
// a few idle ones, and never hands out a connection that failed. Safe for
// use from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/context/context.h"
#include "common/db/conn.h"
#include "common/db/pool_outage.h"
#include "common/errors/errors.h"

namespace db {

class Pool;

// A connection on loan from the pool; goes back when the lease ends, unless
// it broke or was left inside a transaction, in which case it is closed.
class Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  ~Lease() { Return(); }

  Conn& conn() const { return *conn_; }
  Conn* operator->() const { return conn_.get(); }

  // `ctx`, or, when the caller waited for the connection, `ctx` with a
  // deadline at the end of that wait's limit: waiting and running together
  // take no longer than one statement may.
  context::Context Bound(const context::Context& ctx) const;

 private:
  friend class Pool;
  void Return();
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Conn> conn_;
  std::optional<Conn::Clock::time_point> answer_by_;
};

struct PoolStats {
  int open = 0;     // connections that exist, in use or idle (or being made)
  int idle = 0;     // connections waiting in the pool
  int waiting = 0;  // callers waiting for a connection at the open limit
};

struct PoolLimits {
  int max_open = 0;  // 0: no limit
  int max_idle = 0;
  std::chrono::nanoseconds max_lifetime{0};   // 0: no limit
  std::chrono::nanoseconds max_idle_time{0};  // 0: no limit
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  using Connector = std::function<errors::Result<std::unique_ptr<Conn>>(const context::Context&)>;
  // What connection lifetimes are measured with; tests pass a clock they move.
  using Now = std::function<Conn::Clock::time_point()>;

  // How many idle connections are kept unless told otherwise.
  static constexpr int kDefaultMaxIdle = 2;

  static std::shared_ptr<Pool> Create(Connector connect, Now now = &Conn::Clock::now);

  // 0 or less: no limit on open connections.
  void SetMaxOpenConns(int n);
  // 0 or less: no idle connection is kept. Never more than the open limit.
  void SetMaxIdleConns(int n);
  // A connection older than this is closed instead of reused; 0 or less
  // means no limit.
  void SetConnMaxLifetime(std::chrono::nanoseconds lifetime);
  // A connection idle for longer than this is closed; 0 or less: no limit.
  void SetConnMaxIdleTime(std::chrono::nanoseconds idle);
  // How long a statement on a connection of the pool may go unanswered, and
  // how long a caller waits at the open limit before it fails like one;
  // Conn::kStatementTimeout unless told otherwise.
  void SetStatementTimeout(std::chrono::nanoseconds timeout);
  // Hears when new connections start failing, while they go on failing and
  // when one is made again; called on the caller's thread, outside the lock.
  void SetOutageReport(OutageReport report);

  // A connection: an idle one that is still alive, a new one, or, at the
  // open limit, the next one returned. Fails when the context ends first,
  // or the statement limit passes first. While new connections fail, one
  // caller at a time tries again after a pause, and a caller that would
  // need a new one meanwhile fails at once (kErrUnavailable).
  errors::Result<Lease> Acquire(const context::Context& ctx);

  // Closes idle connections now and the others when they come back; every
  // later Acquire fails.
  void Close();

  PoolStats Stats() const;
  PoolLimits Limits() const;

  // For Create only.
  class Key {
    friend class Pool;
    Key() = default;
  };
  Pool(Key, Connector connect, Now now) : connect_(std::move(connect)), now_(std::move(now)) {}

 private:
  friend class Lease;
  void Release(std::unique_ptr<Conn> conn);
  bool TooOld(const Conn& conn, Conn::Clock::time_point now) const;
  bool IdleTooLong(const Conn& conn, Conn::Clock::time_point now) const;
  int IdleLimit() const;
  // Waits at the open limit until a connection is freed, in slices when the
  // context can be cancelled, never past its deadline or `give_up`. On a
  // fiber (see suspend.h) the fiber is parked and its thread goes on.
  void WaitForFreed(std::unique_lock<std::mutex>& lock, const context::Context& ctx,
                    Conn::Clock::time_point give_up);
  // The failure of a caller whose wait passed its limit; `mu_` held.
  errors::Error WaitedTooLong() const;
  // Makes a new connection in the slot reserved for it; `probe`: it is the
  // one attempt while the database is unreachable (see Reconnect).
  errors::Result<Lease> Connect(const context::Context& ctx, bool probe);
  void Report(const std::vector<OutageEvent>& events) const;
  // Wakes one waiter (a thread and a parked fiber, each of which looks
  // again), or every waiter; `mu_` held.
  void WakeOneLocked();
  void WakeAllLocked();
  // Takes the idle connections above the idle limit, oldest first.
  std::vector<std::unique_ptr<Conn>> TakeSurplusIdleLocked();
  // Takes expired idle connections out of the pool, for closing unlocked.
  std::vector<std::unique_ptr<Conn>> TakeExpiredLocked(Conn::Clock::time_point now);

  const Connector connect_;
  const Now now_;
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::list<std::function<void()>> parked_;  // the wakers of parked fibers
  PoolLimits settings_{.max_idle = kDefaultMaxIdle};
  std::chrono::nanoseconds statement_timeout_ = Conn::kStatementTimeout;
  Reconnect reconnect_;
  OutageReport report_;
  std::deque<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  int waiting_ = 0;
  bool closed_ = false;
};

}  // namespace db
