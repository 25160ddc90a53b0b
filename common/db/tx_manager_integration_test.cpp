// The transaction manager against the test cluster: what the server
// receives, what is stored, and the error texts the caller gets.
#include "common/db/tx_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/db/probe_fixture.h"

namespace db {
namespace {

const errors::Kind kWorkFailed{"work failed"};

class TxManagerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    manager_ = NewTransactionManager(db_);
  }

  errors::Status Insert(const context::Context& ctx, const char* name) const {
    auto inserted = db_->ExecContext(ctx, "INSERT INTO db_probe (name) VALUES ($1)", name);
    if (!inserted) return errors::Fail(std::move(inserted.error()));
    return {};
  }

  int CountOf(const std::vector<std::string>& texts, std::string_view text) const {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }

  std::shared_ptr<TxManager> manager_;
};

TEST_F(TxManagerTest, EachLevelBeginsItsTransactionAndCommits) {
  struct Case {
    const char* begin;
    std::function<errors::Status(const TxManager&, const context::Context&, const TxManager::Work&)>
        run;
  };
  const Case cases[] = {
      {"BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE",
       [](const TxManager& m, const context::Context& c, const TxManager::Work& w) {
         return m.ReadCommitted(c, w);
       }},
      {"BEGIN ISOLATION LEVEL REPEATABLE READ READ WRITE",
       [](const TxManager& m, const context::Context& c, const TxManager::Work& w) {
         return m.RepeatableRead(c, w);
       }},
      {"BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE",
       [](const TxManager& m, const context::Context& c, const TxManager::Work& w) {
         return m.Serializable(c, 3, w);
       }},
  };
  for (const Case& c : cases) {
    log_->Mark();
    auto done = c.run(*manager_, ctx_, [&](const context::Context& tx_ctx) {
      EXPECT_NE(TxFromContext(tx_ctx), nullptr);
      return Insert(tx_ctx, "row");
    });
    ASSERT_TRUE(done) << c.begin << ": " << done.error().Message();
    EXPECT_EQ(log_->Texts(), (std::vector<std::string>{
                                 c.begin, "INSERT INTO db_probe (name) VALUES ($1)", "COMMIT"}));
  }
  EXPECT_EQ(Count(ctx_), 3);
  EXPECT_EQ(TxFromContext(ctx_), nullptr) << "the caller's context never holds the transaction";
}

TEST_F(TxManagerTest, NestedCallJoinsTheOuterTransaction) {
  auto done = manager_->RepeatableRead(ctx_, [&](const context::Context& outer) {
    const auto outer_tx = TxFromContext(outer);
    auto inner = manager_->ReadCommitted(outer, [&](const context::Context& inner_ctx) {
      EXPECT_EQ(TxFromContext(inner_ctx), outer_tx);
      if (auto st = Insert(inner_ctx, "inner"); !st) return st;
      return errors::Status(errors::Fail(errors::Error("inner failed").WithKind(kWorkFailed)));
    });
    // The inner call neither wraps nor finishes anything.
    EXPECT_EQ(inner.error().Message(), "inner failed");
    EXPECT_EQ(Count(outer), 1);
    return inner;
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "failed executing code inside transaction: inner failed");
  EXPECT_TRUE(errors::Is(done.error(), kWorkFailed));
  const auto texts = log_->Texts();
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL REPEATABLE READ READ WRITE"), 1);
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE"), 0);
  EXPECT_EQ(CountOf(texts, "ROLLBACK"), 1);
  EXPECT_EQ(CountOf(texts, "COMMIT"), 0);
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(TxManagerTest, FailedWorkLeavesNothingStored) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    if (auto st = Insert(tx_ctx, "first"); !st) return st;
    if (auto st = Insert(tx_ctx, "second"); !st) return st;
    return errors::Status(errors::Fail(errors::Error("validation").WithKind(kWorkFailed)));
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "failed executing code inside transaction: validation");
  EXPECT_TRUE(errors::Is(done.error(), kWorkFailed));
  EXPECT_EQ(log_->Texts().back(), "ROLLBACK");
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(TxManagerTest, FailedStatementKeepsItsCauseThroughTheWrapping) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    Probe probe;
    auto got = db_->GetContext(tx_ctx, probe, "SELECT id, name FROM db_probe WHERE id = $1", 1);
    if (!got) return errors::Status(errors::Fail(errors::Wrap(got.error(), "get")));
    return errors::Status();
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(),
            "failed executing code inside transaction: get: sql: no rows in result set");
  EXPECT_TRUE(errors::Is(done.error(), kErrNoRows));
}

TEST_F(TxManagerTest, ExceptionIsRolledBackAndReported) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) -> errors::Status {
    if (auto st = Insert(tx_ctx, "doomed"); !st) return st;
    throw std::runtime_error("index out of range");
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "panic recovered: index out of range");
  EXPECT_EQ(done.error().Cause(), nullptr);
  EXPECT_EQ(log_->Texts().back(), "ROLLBACK");
  EXPECT_EQ(Count(ctx_), 0);

  auto odd =
      manager_->ReadCommitted(ctx_, [](const context::Context&) -> errors::Status { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "panic recovered: unknown exception");
}

TEST_F(TxManagerTest, SerializableUsesUpItsAttempts) {
  int runs = 0;
  auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
    ++runs;
    if (auto st = Insert(tx_ctx, "never"); !st) return st;
    return errors::Status(errors::Fail(std::string("always")));
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "serialization error after 3 attempts");
  EXPECT_EQ(done.error().Cause(), nullptr);
  EXPECT_EQ(runs, 3);
  const auto texts = log_->Texts();
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE"), 3);
  EXPECT_EQ(CountOf(texts, "ROLLBACK"), 3);
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(TxManagerTest, SerializableWithoutAttemptsNeverRuns) {
  for (const int attempts : {0, -2}) {
    log_->Mark();
    bool ran = false;
    auto done = manager_->Serializable(ctx_, attempts, [&](const context::Context&) {
      ran = true;
      return errors::Status();
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().Message(),
              "serialization error after " + std::to_string(attempts) + " attempts");
    EXPECT_FALSE(ran);
    EXPECT_TRUE(log_->Texts().empty());
  }
}

TEST_F(TxManagerTest, SerializableInsideATransactionRunsInIt) {
  int runs = 0;
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& outer) {
    auto inner = manager_->Serializable(outer, 2, [&](const context::Context& inner_ctx) {
      ++runs;
      EXPECT_EQ(TxFromContext(inner_ctx), TxFromContext(outer));
      return errors::Status(errors::Fail(std::string("no")));
    });
    EXPECT_EQ(inner.error().Message(), "serialization error after 2 attempts");
    return errors::Status();
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(runs, 2);
  const auto texts = log_->Texts();
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE"), 0);
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE"), 1);
}

// Write skew between two serializable transactions: the server refuses the
// second one to commit, and the next attempt goes through.
TEST_F(TxManagerTest, SerializableRetriesARealSerializationFailure) {
  int runs = 0;
  errors::Status first_error;
  auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
    ++runs;
    const auto seen = Count(tx_ctx);
    if (runs == 1) {
      // Another transaction reads the same rows and writes, and commits first.
      auto other = manager_->Serializable(ctx_, 1, [&](const context::Context& other_ctx) {
        Count(other_ctx);
        return Insert(other_ctx, "other");
      });
      EXPECT_TRUE(other) << other.error().Message();
    }
    return Insert(tx_ctx, ("mine after " + std::to_string(seen)).c_str());
  });
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(Count(ctx_), 2);
}

TEST_F(TxManagerTest, WorkSeesItsWritesThePlainContextDoesNot) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    if (auto st = Insert(tx_ctx, "pending"); !st) return st;
    EXPECT_EQ(Count(tx_ctx), 1);
    EXPECT_EQ(Count(ctx_), 0);
    return errors::Status();
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(Count(ctx_), 1);
}

TEST_F(TxManagerTest, BeginFailureIsWrapped) {
  context::CancelSource cancel;
  cancel.Cancel();
  bool ran = false;
  auto done = manager_->ReadCommitted(ctx_.WithCancel(cancel), [&](const context::Context&) {
    ran = true;
    return errors::Status();
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "begin transaction: context canceled");
  EXPECT_TRUE(errors::Is(done.error(), context::kCanceled));
  EXPECT_FALSE(ran);
}

TEST_F(TxManagerTest, CommitFailureIsWrappedAndStoresNothing) {
  ASSERT_TRUE(db_->ExecScript(ctx_, R"(
    CREATE TABLE IF NOT EXISTS db_probe_deferred (
      x int CONSTRAINT db_probe_deferred_x_key UNIQUE DEFERRABLE INITIALLY DEFERRED);
    TRUNCATE db_probe_deferred)"));
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    // The duplicate is only checked at COMMIT.
    for (int i = 0; i < 2; ++i) {
      if (!db_->ExecContext(tx_ctx, "INSERT INTO db_probe_deferred (x) VALUES ($1)", 1)) {
        return errors::Status(errors::Fail(std::string("insert failed early")));
      }
    }
    return Insert(tx_ctx, "with it");
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("transaction commit: ")) << done.error().Message();
  EXPECT_NE(done.error().Message().find("db_probe_deferred_x_key"), std::string::npos);
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(TxManagerTest, SwallowedStatementErrorFailsTheCommit) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    if (auto st = Insert(tx_ctx, "kept?"); !st) return st;
    auto ignored = db_->ExecContext(tx_ctx, "INSERT INTO db_probe (name) VALUES (NULL)");
    EXPECT_FALSE(ignored);
    return errors::Status();
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("transaction commit: ")) << done.error().Message();
  EXPECT_EQ(Count(ctx_), 0);
}

// The work kills its own connection: the rollback cannot be sent, the
// caller learns that, and the broken connection never returns to the pool.
TEST_F(TxManagerTest, RollbackFailureReplacesTheWorkError) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    if (auto st = Insert(tx_ctx, "gone"); !st) return st;
    auto killed = db_->ExecContext(tx_ctx, "SELECT pg_terminate_backend(pg_backend_pid())");
    if (!killed) return errors::Status(errors::Fail(errors::Error("killed").WithKind(kWorkFailed)));
    return errors::Status();
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("transaction rollback: "))
      << done.error().Message();
  EXPECT_FALSE(errors::Is(done.error(), kWorkFailed));
  EXPECT_EQ(Count(ctx_), 0);
  EXPECT_TRUE(manager_->ReadCommitted(
      ctx_, [&](const context::Context& tx_ctx) { return Insert(tx_ctx, "after"); }));
  EXPECT_EQ(Count(ctx_), 1);
}

}  // namespace
}  // namespace db
