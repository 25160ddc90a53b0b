// The pool against the test cluster: limits, lifetimes, broken connections
// and a server restart under load.
#include "common/db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/db/driver.h"
#include "common/db/probe_fixture.h"

namespace db {
namespace {

using namespace std::chrono;

int BackendPid(const DB& db, const context::Context& ctx) {
  int pid = 0;
  auto read = db.QueryRowContext(ctx, "SELECT pg_backend_pid()").Scan(pid);
  EXPECT_TRUE(read) << read.error().Message();
  return pid;
}

using PoolIntegrationTest = DbTest;

TEST_F(PoolIntegrationTest, WaitsAtTheOpenLimitUntilTheContextEnds) {
  auto db = OpenDB({WithMaxOpenConns(1)});
  ASSERT_TRUE(db);
  auto tx = db->BeginTx(ctx_, TxOptions{});  // holds the only connection
  ASSERT_TRUE(tx);
  const auto one_waits = [&] { return db->Stats().waiting == 1; };

  auto waited = db->ExecContext(ctx_.WithTimeout(milliseconds(150)), "SELECT 1");
  ASSERT_FALSE(waited);
  EXPECT_TRUE(errors::Is(waited.error(), context::kDeadlineExceeded));

  // A waiter without deadline leaves when its context is cancelled.
  const context::CancelSource cancel;
  std::thread canceller([&] {
    EXPECT_TRUE(pgtest::PollUntil(one_waits));
    cancel.Cancel();
  });
  auto cancelled = db->ExecContext(ctx_.WithCancel(cancel), "SELECT 1");
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(errors::Is(cancelled.error(), context::kCanceled));
  EXPECT_EQ(db->Stats().waiting, 0);

  // A waiter gets the connection as soon as it comes back.
  std::thread finisher([&] {
    EXPECT_TRUE(pgtest::PollUntil(one_waits));
    EXPECT_TRUE((*tx)->Commit());
  });
  EXPECT_TRUE(db->ExecContext(ctx_.WithTimeout(seconds(10)), "SELECT 1"));
  finisher.join();
  EXPECT_EQ(db->Stats().open, 1);
}

TEST_F(PoolIntegrationTest, ConcurrentCallersShareTheLimitedConnections) {
  auto db = OpenDB({WithMaxOpenConns(3), WithMaxIdleConns(3)});
  ASSERT_TRUE(db);
  std::atomic<int> failures = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        if (!db->ExecContext(ctx_, "INSERT INTO db_probe (name) VALUES ($1)",
                             std::to_string(t) + "/" + std::to_string(i))) {
          ++failures;
        }
        EXPECT_LE(db->Stats().open, 3);
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Count(ctx_), 8 * 15);
  EXPECT_LE(db->Stats().open, 3);
}

TEST_F(PoolIntegrationTest, KeepsNoMoreIdleConnectionsThanAllowed) {
  auto db = OpenDB({WithMaxIdleConns(1)});
  ASSERT_TRUE(db);
  {
    std::vector<std::shared_ptr<Tx>> held;
    for (int i = 0; i < 3; ++i) {
      auto tx = db->BeginTx(ctx_, TxOptions{});
      ASSERT_TRUE(tx);
      held.push_back(*tx);
    }
    EXPECT_EQ(db->Stats().open, 3);
    for (auto& tx : held) EXPECT_TRUE(tx->Rollback());
  }
  EXPECT_EQ(db->Stats().idle, 1);
  EXPECT_EQ(db->Stats().open, 1);
}

// A pool on the test database whose lifetimes run on a clock the test moves.
class PoolClockTest : public DbTest {
 protected:
  std::shared_ptr<Pool> OpenPool(const Config& limits) {
    const Config settings = WithDefaults(NewConfig(pgtest::TestOptions(settings_)));
    auto connector = OpenDriver(settings.driver(), ConnectionString(settings));
    EXPECT_TRUE(connector) << connector.error().Message();
    if (!connector) return nullptr;
    auto pool = Pool::Create(std::move(*connector), [this] { return now_; });
    ApplyPoolLimits(*pool, limits);
    return pool;
  }

  // The server process of the connection that the pool hands out next; the
  // connection goes back at once.
  int NextPid(Pool& pool) {
    auto lease = pool.Acquire(ctx_);
    EXPECT_TRUE(lease) << lease.error().Message();
    return lease ? (*lease)->BackendPid() : 0;
  }

  Conn::Clock::time_point now_ = Conn::Clock::now();
};

// The open lifetime counts from the connection's start, however busy it
// is; the idle lifetime only while it waits in the pool.
TEST_F(PoolClockTest, ReplacesConnectionsPastTheirLifetimes) {
  struct Case {
    const char* name;
    Option option;
    bool kept_by_use;  // still the same after two short idle spells
  };
  const Case cases[] = {
      {"open lifetime", WithMaxOpenConnLifetime(milliseconds(300)), false},
      {"idle lifetime", WithMaxIdleConnLifetime(milliseconds(300)), true},
  };
  for (const Case& c : cases) {
    auto pool = OpenPool(NewConfig(c.option));
    ASSERT_TRUE(pool) << c.name;
    const int first = NextPid(*pool);
    now_ += milliseconds(200);
    EXPECT_EQ(NextPid(*pool), first) << c.name << ": a young connection is reused";
    now_ += milliseconds(200);
    const int third = NextPid(*pool);
    EXPECT_EQ(third == first, c.kept_by_use) << c.name;
    now_ += milliseconds(300);
    EXPECT_NE(NextPid(*pool), third) << c.name;
    EXPECT_EQ(pool->Stats().open, 1) << c.name;
  }
  // Present but zero means no limit.
  auto pool = OpenPool(
      NewConfig(WithMaxOpenConnLifetime(nanoseconds(0)), WithMaxIdleConnLifetime(nanoseconds(0))));
  ASSERT_TRUE(pool);
  const int first = NextPid(*pool);
  now_ += hours(24);
  EXPECT_EQ(NextPid(*pool), first);
}

// A pooled connection whose server process went away is noticed before
// use; the statement runs on a new connection.
TEST_F(PoolIntegrationTest, DropsAnIdleConnectionThatTheServerClosed) {
  auto db = OpenDB({WithMaxIdleConns(1)});
  ASSERT_TRUE(db);
  const int victim = BackendPid(*db, ctx_);
  bool terminated = false;
  ASSERT_TRUE(
      db_->QueryRowContext(ctx_, "SELECT pg_terminate_backend($1)", victim).Scan(terminated));
  ASSERT_TRUE(terminated);
  ASSERT_TRUE(pgtest::AwaitBackendExit(victim));
  const int replacement = BackendPid(*db, ctx_);
  EXPECT_NE(replacement, 0);
  EXPECT_NE(replacement, victim);
  EXPECT_EQ(db->Stats().open, 1);
}

// Callers keep the pool busy while the server restarts. A call that fails
// while the server is down waits for the restart to finish; after it, calls
// are refused at once only until the pool's next connection attempt, which
// is due within its longest pause, and then every call must succeed.
TEST_F(PoolIntegrationTest, RecoversAfterTheServerRestartsUnderLoad) {
  constexpr int kCallers = 6;
  constexpr int kCallsAfterRestart = 20;
  constexpr int kMaxCalls = 200'000;  // each caller's bound, far above what the restart takes
  auto db = OpenDB({WithMaxOpenConns(4), WithMaxIdleConns(4)});
  ASSERT_TRUE(db);
  std::atomic<int> ok_before = 0;
  std::atomic<bool> restarted = false;
  std::atomic<steady_clock::time_point> refusals_end{};
  std::atomic<int> ok_after = 0;
  std::atomic<int> failed_after = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&] {
      int after = 0;
      for (int i = 0; i < kMaxCalls && after < kCallsAfterRestart; ++i) {
        const bool late = restarted;
        const auto outcome = db->ExecContext(ctx_.WithTimeout(seconds(5)), "SELECT 1");
        if (late && ok_after == 0 && !outcome && errors::Is(outcome.error(), kErrUnavailable) &&
            steady_clock::now() < refusals_end.load()) {
          std::this_thread::sleep_for(milliseconds(5));
          continue;
        }
        if (late) {
          ++after;
          ++(outcome ? ok_after : failed_after);
        } else if (outcome) {
          ++ok_before;
        } else {
          restarted.wait(false);
        }
      }
    });
  }
  EXPECT_TRUE(pgtest::PollUntil([&] { return ok_before >= kCallers; }));
  auto restart = pgtest::RestartCluster(settings_);
  refusals_end = steady_clock::now() + Reconnect::kLongestPause + seconds(1);
  restarted = true;
  restarted.notify_all();
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(restart) << restart.error().Message();
  EXPECT_EQ(ok_after, kCallers * kCallsAfterRestart);
  EXPECT_EQ(failed_after, 0);
  EXPECT_LE(db->Stats().open, 4);
  // The fixture's own pool, idle all along, serves too.
  EXPECT_EQ(Count(ctx_), 0);
}

}  // namespace
}  // namespace db
