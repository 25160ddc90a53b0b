#include "common/db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/db/db.h"

namespace db {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(NewDBTest, RefusesMissingCredentialsInOrder) {
  struct Case {
    const char* user;
    const char* password;
    const char* dbname;
    const char* message;
  };
  // Each row leaves one more field filled than the check before it needs, which fixes the order:
  // with all three empty, the username is the one reported.
  const Case cases[] = {
      {"", "", "", "empty username"},
      {"", "secret", "blog", "empty username"},
      {"u", "", "", "empty password"},
      {"u", "secret", "", "empty database name"},
  };
  for (const Case& c : cases) {
    // The driver is valid: a refusal here must not come from opening.
    auto db = NewDB(NewConfig(WithDriver("postgres"), WithUsername(c.user),
                              WithPassword(c.password), WithDatabase(c.dbname)));
    ASSERT_FALSE(db) << c.message;
    EXPECT_EQ(db.error().Message(), c.message);
    // No cause means the refusal came from the settings check itself and wraps no driver error.
    EXPECT_EQ(db.error().Cause(), nullptr);
  }
}

TEST(NewDBTest, EmptyDriverNamesMysqlInTheOpenError) {
  auto db = NewDB(NewConfig(WithUsername("u"), WithPassword("p"), WithDatabase("d")));
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Message().starts_with("open DB connection error: "))
      << db.error().Message();
  ASSERT_NE(db.error().Cause(), nullptr);
  EXPECT_NE(db.error().Cause()->Message().find("\"mysql\""), std::string::npos)
      << db.error().Cause()->Message();
}

TEST(NewDBTest, UnreachableServerIsAPingError) {
  // Port 1 on the loopback interface refuses at once.
  const auto started = std::chrono::steady_clock::now();
  auto db = NewDB(NewConfig(WithDriver("postgres"), WithHost("127.0.0.1"), WithPort(1),
                            WithUsername("u"), WithPassword("p"), WithDatabase("d")));
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().Message().starts_with("DB ping error: ")) << db.error().Message();
  EXPECT_NE(db.error().Cause(), nullptr);
  // A refused port has to be reported promptly, not after a long wait or retries.
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(5));
}

TEST(ApplyPoolLimitsTest, AppliesOnlyWhatIsSet) {
  const auto no_server = [](const context::Context&) -> errors::Result<std::unique_ptr<Conn>> {
    return errors::Fail(std::string("no server"));
  };
  {
    auto pool = Pool::Create(no_server);
    ApplyPoolLimits(*pool, NewConfig(WithMaxIdleConns(5)));
    const PoolLimits limits = pool->Limits();
    EXPECT_EQ(limits.max_open, 0);
    EXPECT_EQ(limits.max_idle, 5);
    EXPECT_EQ(limits.max_lifetime.count(), 0);
    EXPECT_EQ(limits.max_idle_time.count(), 0);
  }
  {
    // The idle limit is left out here, so it must stay at the default of 2; writing 0 instead
    // would stop the pool from keeping idle connections.
    auto pool = Pool::Create(no_server);
    ApplyPoolLimits(*pool, NewConfig(WithMaxOpenConns(7), WithMaxOpenConnLifetime(minutes(30)),
                                     WithMaxIdleConnLifetime(minutes(5))));
    const PoolLimits limits = pool->Limits();
    EXPECT_EQ(limits.max_open, 7);
    EXPECT_EQ(limits.max_idle, Pool::kDefaultMaxIdle);
    EXPECT_EQ(limits.max_lifetime, minutes(30));
    EXPECT_EQ(limits.max_idle_time, minutes(5));
  }
}

// A connector that fails, counting its calls, and a clock the test moves.
struct Unreachable {
  Unreachable() {
    pool = Pool::Create(
        [this](const context::Context&) -> errors::Result<std::unique_ptr<Conn>> {
          ++attempts;
          if (hold) hold();
          return errors::Fail(std::string("refused"));
        },
        [this] { return now; });
    pool->SetOutageReport([this](const OutageEvent& event) { events.push_back(event); });
  }
  errors::Result<Lease> Acquire() { return pool->Acquire(context::Context::Background()); }

  std::atomic<int> attempts = 0;
  std::function<void()> hold;  // runs inside an attempt
  Conn::Clock::time_point now{};
  std::vector<OutageEvent> events;
  std::shared_ptr<Pool> pool;
};

TEST(PoolTest, FailedConnectGivesItsSlotBack) {
  Unreachable db;
  db.pool->SetMaxOpenConns(1);
  for (int i = 0; i < 3; ++i) {
    auto lease = db.Acquire();
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().Message(), "refused");
    EXPECT_EQ(db.pool->Stats().open, 0);
    db.now += Reconnect::kLongestPause;  // the next attempt is due
  }
  EXPECT_EQ(db.attempts, 3);
}

// While connections fail, a new one is tried after a pause that doubles up
// to a few seconds; the callers in between fail at once, without an
// attempt, and the outage is told once as it begins and then every so often
// with the count of failed callers.
TEST(PoolTest, WhileConnectionsFailOneIsTriedAfterAGrowingPause) {
  Unreachable db;
  auto first = db.Acquire();
  ASSERT_FALSE(first);
  EXPECT_TRUE(errors::Is(first.error(), kErrUnavailable));
  ASSERT_EQ(db.events.size(), 1u);
  EXPECT_EQ(db.events[0].kind, OutageEvent::Kind::kBegan);
  EXPECT_EQ(db.events[0].error, "refused");

  std::chrono::nanoseconds pause = Reconnect::kFirstPause;
  int failed = 1;
  const auto began = db.now;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("pause " + std::to_string(pause.count()) + " ns");
    const int attempts = db.attempts;
    for (int i = 0; i < 50; ++i) {
      auto refused = db.Acquire();
      ASSERT_FALSE(refused);
      EXPECT_TRUE(errors::Is(refused.error(), kErrUnavailable));
      EXPECT_EQ(refused.error().Message(), "database unavailable: refused");
    }
    db.now += pause - std::chrono::milliseconds(1);
    EXPECT_FALSE(db.Acquire());
    EXPECT_EQ(db.attempts, attempts) << "an attempt before its pause ended";
    db.now += std::chrono::milliseconds(1);
    EXPECT_FALSE(db.Acquire());
    EXPECT_EQ(db.attempts, attempts + 1);
    failed += 52;
    pause = std::min<std::chrono::nanoseconds>(pause * 2, Reconnect::kLongestPause);
  }
  EXPECT_EQ(pause, Reconnect::kLongestPause);
  EXPECT_EQ(db.pool->Stats().open, 0);

  // Every report but the first is a count, and together they count every
  // failed caller.
  ASSERT_GE(db.events.size(), 2u);
  int64_t counted = 1;
  for (size_t i = 1; i < db.events.size(); ++i) {
    EXPECT_EQ(db.events[i].kind, OutageEvent::Kind::kContinues);
    counted += db.events[i].failed;
  }
  db.now += Reconnect::kReportEvery;
  EXPECT_FALSE(db.Acquire());
  ++failed;
  ASSERT_EQ(db.events.back().kind, OutageEvent::Kind::kContinues);
  counted += db.events.back().failed;
  EXPECT_EQ(counted, failed);
  EXPECT_EQ(db.events.back().lasted, db.now - began);
}

TEST(PoolTest, OneAttemptAtATimeWhileTheDatabaseIsUnreachable) {
  Unreachable db;
  ASSERT_FALSE(db.Acquire());  // the outage begins
  db.now += Reconnect::kFirstPause;
  std::promise<void> in_attempt;
  std::promise<void> finish;
  db.hold = [&] {
    in_attempt.set_value();
    finish.get_future().wait();
  };
  std::thread prober([&] { EXPECT_FALSE(db.Acquire()); });
  in_attempt.get_future().wait();
  db.hold = nullptr;
  auto refused = db.Acquire();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), kErrUnavailable));
  EXPECT_EQ(db.attempts, 2) << "a second attempt while one was under way";
  finish.set_value();
  prober.join();
}

TEST(PoolTest, ClosedPoolRefuses) {
  auto pool = Pool::Create([](const context::Context&) -> errors::Result<std::unique_ptr<Conn>> {
    return errors::Fail(std::string("unused"));
  });
  // Acquire looks at the closed flag before it connects, so the connector's own "unused" message
  // must not appear.
  pool->Close();
  auto lease = pool->Acquire(context::Context::Background());
  ASSERT_FALSE(lease);
  EXPECT_EQ(lease.error().Message(), "database is closed");
}

}  // namespace
}  // namespace db
