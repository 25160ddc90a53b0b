#include "common/db/pool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "common/db/server_errors.h"
#include "common/suspend/blocking.h"
#include "common/suspend/suspend.h"

namespace db {

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    answer_by_ = other.answer_by_;
  }
  return *this;
}

context::Context Lease::Bound(const context::Context& ctx) const {
  if (!answer_by_) return ctx;
  return ctx.WithDeadline(*answer_by_);
}

void Lease::Return() {
  if (conn_ && pool_) pool_->Release(std::move(conn_));
  conn_.reset();
  pool_.reset();
}

std::shared_ptr<Pool> Pool::Create(Connector connect, Now now) {
  return std::make_shared<Pool>(Key(), std::move(connect), std::move(now));
}

void Pool::SetMaxOpenConns(int n) {
  std::vector<std::unique_ptr<Conn>> surplus;  // closed after the lock is released
  {
    std::lock_guard lock(mu_);
    settings_.max_open = std::max(0, n);
    surplus = TakeSurplusIdleLocked();
    WakeAllLocked();
  }
}

void Pool::SetMaxIdleConns(int n) {
  std::vector<std::unique_ptr<Conn>> surplus;
  {
    std::lock_guard lock(mu_);
    settings_.max_idle = std::max(0, n);
    surplus = TakeSurplusIdleLocked();
    WakeAllLocked();
  }
}

std::vector<std::unique_ptr<Conn>> Pool::TakeSurplusIdleLocked() {
  std::vector<std::unique_ptr<Conn>> surplus;
  while (static_cast<int>(idle_.size()) > IdleLimit()) {
    surplus.push_back(std::move(idle_.front()));
    idle_.pop_front();
    --open_;
  }
  return surplus;
}

void Pool::SetConnMaxLifetime(std::chrono::nanoseconds lifetime) {
  std::lock_guard lock(mu_);
  settings_.max_lifetime = lifetime;
}

void Pool::SetConnMaxIdleTime(std::chrono::nanoseconds idle) {
  std::lock_guard lock(mu_);
  settings_.max_idle_time = idle;
}

void Pool::SetStatementTimeout(std::chrono::nanoseconds timeout) {
  std::lock_guard lock(mu_);
  statement_timeout_ = timeout;
}

void Pool::SetOutageReport(OutageReport report) {
  std::lock_guard lock(mu_);
  report_ = std::move(report);
}

void Pool::Report(const std::vector<OutageEvent>& events) const {
  if (events.empty()) return;
  OutageReport report;
  {
    std::lock_guard lock(mu_);
    report = report_;
  }
  if (!report) return;
  for (const OutageEvent& event : events) report(event);
}

int Pool::IdleLimit() const {
  if (settings_.max_open > 0) return std::min(settings_.max_idle, settings_.max_open);
  return settings_.max_idle;
}

bool Pool::TooOld(const Conn& conn, Conn::Clock::time_point now) const {
  return settings_.max_lifetime.count() > 0 && now - conn.created() >= settings_.max_lifetime;
}

bool Pool::IdleTooLong(const Conn& conn, Conn::Clock::time_point now) const {
  return settings_.max_idle_time.count() > 0 && now - conn.idle_since() >= settings_.max_idle_time;
}

std::vector<std::unique_ptr<Conn>> Pool::TakeExpiredLocked(Conn::Clock::time_point now) {
  std::vector<std::unique_ptr<Conn>> expired;
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (TooOld(**it, now) || IdleTooLong(**it, now)) {
      expired.push_back(std::move(*it));
      it = idle_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
  return expired;
}

void Pool::WaitForFreed(std::unique_lock<std::mutex>& lock, const context::Context& ctx,
                        Conn::Clock::time_point give_up) {
  auto deadline = give_up;
  if (const auto ends = ctx.Deadline()) deadline = std::min(deadline, *ends);
  // Woken by a freed connection, or at once by the end of the context.
  if (suspend::Suspender* fiber = suspend::Here(ctx)) {
    // A fiber must not block its thread: the connection it waits for may
    // be held by another fiber of that thread.
    const auto ticket = parked_.insert(parked_.end(), fiber->Waker());
    const context::CancelWatch watch(ctx, fiber->Waker());
    lock.unlock();
    if (!ctx.Err()) fiber->Park(deadline);
    lock.lock();
    parked_.erase(ticket);
  } else {
    suspend::MayBlock("a wait for a database connection");
    const context::CancelWatch watch(ctx, [pool = weak_from_this()] {
      if (const auto self = pool.lock()) {
        const std::lock_guard relock(self->mu_);  // not between the waiter's look and its wait
        self->freed_.notify_all();
      }
    });
    if (!ctx.Err()) freed_.wait_until(lock, deadline);
  }
}

errors::Error Pool::WaitedTooLong() const {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(statement_timeout_);
  return errors::Error("no database connection free within " + std::to_string(waited.count()) +
                       " ms");
}

void Pool::WakeOneLocked() {
  freed_.notify_one();
  if (!parked_.empty()) parked_.front()();
}

void Pool::WakeAllLocked() {
  freed_.notify_all();
  for (const auto& wake : parked_) wake();
}

errors::Result<Lease> Pool::Acquire(const context::Context& ctx) {
  // Set once the caller waits at the open limit.
  std::optional<Conn::Clock::time_point> give_up;
  while (true) {
    std::unique_ptr<Conn> candidate;
    std::vector<std::unique_ptr<Conn>> to_close;  // closed after the lock is released
    std::vector<OutageEvent> events;
    std::optional<errors::Error> refused;
    bool probe = false;
    std::chrono::nanoseconds statement_timeout{0};
    {
      std::unique_lock lock(mu_);
      statement_timeout = statement_timeout_;
      while (true) {
        if (closed_) return errors::Fail(std::string("database is closed"));
        if (auto err = ctx.Err()) {
          WakeOneLocked();  // a wake-up meant for this caller goes on to the next
          return errors::Fail(std::move(*err));
        }
        if (give_up && Conn::Clock::now() >= *give_up) {
          WakeOneLocked();
          return errors::Fail(WaitedTooLong());
        }
        auto expired = TakeExpiredLocked(now_());
        std::move(expired.begin(), expired.end(), std::back_inserter(to_close));
        if (!idle_.empty()) {
          // The most recently used connection is the most likely alive.
          candidate = std::move(idle_.back());
          idle_.pop_back();
          break;
        }
        if (settings_.max_open <= 0 || open_ < settings_.max_open) {
          auto admitted = reconnect_.Admit(now_(), events);
          if (!admitted) {
            refused = std::move(admitted.error());
            break;
          }
          probe = *admitted;
          ++open_;  // reserved while the connection is being made
          break;
        }
        if (!give_up) give_up = Conn::Clock::now() + statement_timeout_;
        ++waiting_;
        WaitForFreed(lock, ctx, *give_up);
        --waiting_;
      }
    }
    to_close.clear();
    Report(events);
    if (refused) return errors::Fail(std::move(*refused));
    if (candidate) {
      if (candidate->CheckAlive()) {
        candidate->SetStatementTimeout(statement_timeout);
        Lease lease(shared_from_this(), std::move(candidate));
        lease.answer_by_ = give_up;
        return lease;
      }
      // Dead while idle (the server restarted, say): drop it, try again.
      candidate.reset();
      {
        std::lock_guard lock(mu_);
        --open_;
        WakeOneLocked();
      }
      continue;
    }
    auto lease = Connect(ctx, probe);
    if (lease) lease->answer_by_ = give_up;
    return lease;
  }
}

errors::Result<Lease> Pool::Connect(const context::Context& ctx, bool probe) {
  auto conn = connect_(ctx);
  const bool cancelled = ctx.Err().has_value();
  std::vector<OutageEvent> events;
  std::chrono::nanoseconds statement_timeout{0};
  {
    std::lock_guard lock(mu_);
    statement_timeout = statement_timeout_;
    if (conn) {
      reconnect_.Connected(now_(), events);
    } else {
      --open_;
      WakeOneLocked();
      if (cancelled) {
        reconnect_.Abandoned(probe);
      } else {
        reconnect_.Failed(conn.error(), probe, now_(), events);
      }
    }
  }
  Report(events);
  if (!conn) {
    // The pool tells of the outage (SetOutageReport); its callers need not.
    if (!cancelled) return errors::Fail(std::move(conn.error()).WithKind(kErrUnavailable));
    return errors::Fail(std::move(conn.error()));
  }
  (*conn)->MarkCreated(now_());
  (*conn)->SetStatementTimeout(statement_timeout);
  return Lease(shared_from_this(), std::move(*conn));
}

void Pool::Release(std::unique_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    const auto now = now_();
    // A caller waiting at the open limit takes the connection even when the
    // idle limit is reached.
    const bool room = static_cast<int>(idle_.size()) < IdleLimit() || waiting_ > 0;
    const bool reusable =
        room && !closed_ && !conn->Broken() && !conn->InTransaction() && !TooOld(*conn, now);
    if (reusable) {
      conn->MarkIdle(now);
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
    WakeOneLocked();
  }
  // A connection not kept is closed here, outside the lock.
}

void Pool::Close() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    open_ -= static_cast<int>(idle_.size());
    idle.swap(idle_);
    WakeAllLocked();
  }
}

PoolStats Pool::Stats() const {
  std::lock_guard lock(mu_);
  return PoolStats{open_, static_cast<int>(idle_.size()), waiting_};
}

PoolLimits Pool::Limits() const {
  std::lock_guard lock(mu_);
  return settings_;
}

}  // namespace db
