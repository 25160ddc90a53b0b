/*
 * Tests that run without a database server. They pin down the errors NewDB gives for missing or
 * unusable settings, which pool limits a configuration changes, and how Acquire behaves when it
 * can't deliver. The pools get connectors that only fail, so no Conn is ever made and Acquire is
 * followed along its error paths alone.
 */
#include "common/db/pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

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

TEST(PoolTest, FailedConnectGivesItsSlotBack) {
  int attempts = 0;
  auto pool = Pool::Create([&](const context::Context&) -> errors::Result<std::unique_ptr<Conn>> {
    ++attempts;
    return errors::Fail(std::string("refused"));
  });
  // Acquire raises the open count to 1 before it calls the connector and lowers it again on
  // failure. If that slot leaked, the second round would find the limit of 1 reached and wait
  // instead of trying to connect.
  pool->SetMaxOpenConns(1);
  for (int i = 0; i < 3; ++i) {
    auto lease = pool->Acquire(context::Context::Background());
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().Message(), "refused");
  }
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(pool->Stats().open, 0);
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
