// The pool against the test cluster: limits, lifetimes, broken connections
// and a server restart under load.
#include "common/db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

  const auto started = steady_clock::now();
  auto waited = db->ExecContext(ctx_.WithTimeout(milliseconds(150)), "SELECT 1");
  ASSERT_FALSE(waited);
  EXPECT_TRUE(errors::Is(waited.error(), context::kDeadlineExceeded));
  EXPECT_LT(steady_clock::now() - started, seconds(2));

  // A waiter without deadline leaves when its context is cancelled.
  const context::CancelSource cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel.Cancel();
  });
  auto cancelled = db->ExecContext(ctx_.WithCancel(cancel), "SELECT 1");
  canceller.join();
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(errors::Is(cancelled.error(), context::kCanceled));

  // A waiter gets the connection as soon as it comes back.
  std::thread finisher([&] {
    std::this_thread::sleep_for(milliseconds(100));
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

TEST_F(PoolIntegrationTest, ReplacesConnectionsPastTheirLifetimes) {
  struct Case {
    const char* name;
    Option option;
  };
  const Case cases[] = {
      {"open lifetime", WithMaxOpenConnLifetime(milliseconds(300))},
      {"idle lifetime", WithMaxIdleConnLifetime(milliseconds(300))},
  };
  for (const Case& c : cases) {
    auto db = OpenDB({c.option});
    ASSERT_TRUE(db) << c.name;
    const int first = BackendPid(*db, ctx_);
    EXPECT_EQ(BackendPid(*db, ctx_), first) << c.name << ": a young connection is reused";
    std::this_thread::sleep_for(milliseconds(350));
    EXPECT_NE(BackendPid(*db, ctx_), first) << c.name;
    EXPECT_EQ(db->Stats().open, 1) << c.name;
  }
  // Present but zero means no limit.
  auto db =
      OpenDB({WithMaxOpenConnLifetime(nanoseconds(0)), WithMaxIdleConnLifetime(nanoseconds(0))});
  ASSERT_TRUE(db);
  const int first = BackendPid(*db, ctx_);
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(BackendPid(*db, ctx_), first);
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
  std::this_thread::sleep_for(milliseconds(100));
  const int replacement = BackendPid(*db, ctx_);
  EXPECT_NE(replacement, 0);
  EXPECT_NE(replacement, victim);
  EXPECT_EQ(db->Stats().open, 1);
}

TEST_F(PoolIntegrationTest, RecoversAfterTheServerRestartsUnderLoad) {
  auto db = OpenDB({WithMaxOpenConns(4), WithMaxIdleConns(4)});
  ASSERT_TRUE(db);
  std::atomic<bool> stop = false;
  std::atomic<bool> restarted = false;
  std::atomic<int> ok_after_restart = 0;
  std::atomic<int> failed_late = 0;
  std::atomic<steady_clock::rep> settled_at = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&] {
      while (!stop) {
        const auto started = steady_clock::now().time_since_epoch().count();
        const auto outcome = db->ExecContext(ctx_.WithTimeout(seconds(5)), "SELECT 1");
        const auto settled = settled_at.load();
        if (outcome && restarted) ++ok_after_restart;
        // Calls that start once the server is back and settled must succeed.
        if (!outcome && settled != 0 && started > settled) ++failed_late;
        std::this_thread::sleep_for(milliseconds(2));
      }
    });
  }
  std::this_thread::sleep_for(milliseconds(200));
  auto restart = pgtest::RestartCluster(settings_);
  restarted = true;
  settled_at = (steady_clock::now() + milliseconds(200)).time_since_epoch().count();
  std::this_thread::sleep_for(milliseconds(800));
  stop = true;
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(restart) << restart.error().Message();
  EXPECT_GT(ok_after_restart, 0);
  EXPECT_EQ(failed_late, 0);
  EXPECT_LE(db->Stats().open, 4);
  // The fixture's own pool, idle all along, serves too.
  EXPECT_EQ(Count(ctx_), 0);
}

}  // namespace
}  // namespace db
