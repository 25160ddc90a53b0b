// The transaction manager against the test cluster: what the server
// receives, what is stored, and the error texts the caller gets.
#include "common/db/tx_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/context/fiber.hpp>
#include <boost/context/fixedsize_stack.hpp>

#include "common/db/probe_fixture.h"

namespace db {
namespace {

// Attached to the work's own errors with WithKind, so that errors::Is can still recognise them
// after the manager has put its prefix on the message.
const errors::Kind kWorkFailed{"work failed"};

// Tests run their work through manager_ and judge it from three sides: the returned error, the
// statements in log_ and the rows that Count finds afterwards. The context passed to a statement
// decides where it runs: tx_ctx puts it in the transaction, ctx_ outside it.
class TxManagerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A fatal assertion only leaves the function it stands in, so a failed DbTest::SetUp returns
    // here as if all were well. Without this check the manager would be built on a db_ that may
    // not be set.
    if (HasFatalFailure()) return;
    manager_ = NewTransactionManager(db_);
  }

  // Returns the statement's error with no prefix of its own, so the messages compared in the tests
  // hold only what the manager or the work has added.
  errors::Status Insert(const context::Context& ctx, const char* name) const {
    auto inserted = db_->ExecContext(ctx, "INSERT INTO db_probe (name) VALUES ($1)", name);
    if (!inserted) return errors::Fail(std::move(inserted.error()));
    return {};
  }

  // Counts whole, exact texts: a BEGIN of another isolation level or a statement that merely
  // contains the text does not count.
  int CountOf(const std::vector<std::string>& texts, std::string_view text) const {
    return static_cast<int>(std::count(texts.begin(), texts.end(), text));
  }

  std::shared_ptr<TxManager> manager_;
};

TEST_F(TxManagerTest, EachLevelBeginsItsTransactionAndCommits) {
  struct Case {
    const char* begin;
    // The manager is a parameter and not a capture, so the table entries are plain lambdas that
    // fix just the method and, for Serializable, the attempts.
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
         // Three attempts are allowed, but the first one succeeds, so the log must still show a
         // single BEGIN.
         return m.Serializable(c, 3, w);
       }},
  };
  for (const Case& c : cases) {
    // The exact comparison below expects this case's statements alone, so the log has to start
    // afresh before each run.
    log_->Mark();
    auto done = c.run(*manager_, ctx_, [&](const context::Context& tx_ctx) {
      EXPECT_NE(TxFromContext(tx_ctx), nullptr);
      return Insert(tx_ctx, "row");
    });
    ASSERT_TRUE(done) << c.begin << ": " << done.error().Message();
    // Comparing the whole list, not just looking for entries, also shows that the manager sends
    // nothing besides BEGIN and COMMIT around the work.
    EXPECT_EQ(log_->Texts(), (std::vector<std::string>{
                                 c.begin, "INSERT INTO db_probe (name) VALUES ($1)", "COMMIT"}));
  }
  EXPECT_EQ(Count(ctx_), 3);
  EXPECT_EQ(TxFromContext(ctx_), nullptr) << "the caller's context never holds the transaction";
}

// A call that gets a context already holding a transaction runs its work there and ignores its own
// isolation level: READ COMMITTED asked for inside REPEATABLE READ sends no BEGIN.
TEST_F(TxManagerTest, NestedCallJoinsTheOuterTransaction) {
  auto done = manager_->RepeatableRead(ctx_, [&](const context::Context& outer) {
    const auto outer_tx = TxFromContext(outer);
    auto inner = manager_->ReadCommitted(outer, [&](const context::Context& inner_ctx) {
      EXPECT_EQ(TxFromContext(inner_ctx), outer_tx);
      if (auto st = Insert(inner_ctx, "inner"); !st) return st;
      // The explicit errors::Status gives every return of the lambda the same type. Its return
      // type is deduced, and st in the line above is already an errors::Status.
      return errors::Status(errors::Fail(errors::Error("inner failed").WithKind(kWorkFailed)));
    });
    // The inner call neither wraps nor finishes anything.
    EXPECT_EQ(inner.error().Message(), "inner failed");
    // The inner work has failed, yet its row is still visible here: no rollback happened at the
    // inner level. The row goes only when the outer call fails.
    EXPECT_EQ(Count(outer), 1);
    // Handing the inner error on is what makes the outer call roll back. The prefix then appears
    // once in the message, because only the outer call adds it.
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

// Both inserts succeed on the server, so the returned error alone must cause the rollback.
TEST_F(TxManagerTest, FailedWorkLeavesNothingStored) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    if (auto st = Insert(tx_ctx, "first"); !st) return st;
    if (auto st = Insert(tx_ctx, "second"); !st) return st;
    return errors::Status(errors::Fail(errors::Error("validation").WithKind(kWorkFailed)));
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "failed executing code inside transaction: validation");
  EXPECT_TRUE(errors::Is(done.error(), kWorkFailed));
  // Looked at before Count, whose own query could otherwise be the last text in the log.
  EXPECT_EQ(log_->Texts().back(), "ROLLBACK");
  EXPECT_EQ(Count(ctx_), 0);
}

// The table is empty, so the lookup of id 1 finds nothing. The message grows from the inside out:
// the no-rows text, then "get" from the work, then the manager's prefix, and errors::Is must find
// kErrNoRows beneath both.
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

// An exception leaving the work must not pass through the manager: it comes back as an error,
// after the same ROLLBACK that a returned error gets.
TEST_F(TxManagerTest, ExceptionIsRolledBackAndReported) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) -> errors::Status {
    if (auto st = Insert(tx_ctx, "doomed"); !st) return st;
    throw std::runtime_error("index out of range");
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(), "panic recovered: index out of range");
  // Only the text of what() is carried over, so there is no cause for errors::Is to follow.
  EXPECT_EQ(done.error().Cause(), nullptr);
  EXPECT_EQ(log_->Texts().back(), "ROLLBACK");
  EXPECT_EQ(Count(ctx_), 0);

  // An int has no what() to quote, hence the fixed text. The lambda must spell out its return
  // type, since a body that only throws would be deduced as void.
  auto odd =
      manager_->ReadCommitted(ctx_, [](const context::Context&) -> errors::Status { throw 42; });
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "panic recovered: unknown exception");
}

// A fiber destroyed while its work is suspended inside the transaction (as a
// server's teardown destroys a fiber still waiting): Boost.Context unwinds the
// fiber's stack with an exception that must pass the manager's catch-all to
// reach the fiber's entry; the transaction still rolls back.
TEST_F(TxManagerTest, FiberDestroyedInsideTheWorkUnwindsThroughTheManager) {
  namespace fibers = boost::context;
  bool work_resumed = false;
  bool manager_returned = false;
  {
    fibers::fiber caller;
    fibers::fiber fiber{std::allocator_arg, fibers::fixedsize_stack(1 << 20),
                        [&](fibers::fiber&& from) {
                          caller = std::move(from);
                          (void)manager_->ReadCommitted(
                              ctx_, [&](const context::Context& tx_ctx) -> errors::Status {
                                if (auto st = Insert(tx_ctx, "unwound"); !st) return st;
                                caller = std::move(caller).resume();  // never resumed
                                work_resumed = true;
                                return {};
                              });
                          manager_returned = true;
                          return std::move(caller);
                        }};
    fiber = std::move(fiber).resume();
    ASSERT_TRUE(fiber) << "the work suspends inside its transaction";
  }
  EXPECT_FALSE(work_resumed);
  EXPECT_FALSE(manager_returned) << "the manager swallowed the fiber's unwinding";
  EXPECT_EQ(log_->Texts().back(), "ROLLBACK");
  EXPECT_EQ(Count(ctx_), 0);
}

// The server's own serialization failure, without needing a second client.
errors::Status RaiseSqlState(const DB& db, const context::Context& ctx, const char* sqlstate) {
  // DO takes no bind parameters, so the code is spliced into the script. Callers must pass a plain
  // five-character SQLSTATE such as 40001, with no quote in it.
  const std::string raise =
      std::string("DO $$ BEGIN RAISE EXCEPTION 'lost the race' USING ERRCODE = '") + sqlstate +
      "'; END $$";
  auto raised = db.ExecScript(ctx, raise);
  // The "insert" prefix is part of the messages that the callers compare, as in "insert: ERROR:
  // lost the race (SQLSTATE 40001)".
  if (!raised) return errors::Fail(errors::Wrap(std::move(raised.error()), "insert"));
  return {};
}

// Every run loses, so all three attempts are used: three runs, three BEGINs and three ROLLBACKs.
// The final message names the number of attempts and then carries the last attempt's full error,
// which keeps kErrSerializationFailure within reach of errors::Is.
TEST_F(TxManagerTest, SerializableUsesUpItsAttemptsAndKeepsTheLastCause) {
  int runs = 0;
  auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
    ++runs;
    // Each run writes before it fails, so a missing rollback in any of the attempts would show up
    // in the final count.
    if (auto st = Insert(tx_ctx, "never"); !st) return st;
    return RaiseSqlState(*db_, tx_ctx, "40001");
  });
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Message(),
            "serialization error after 3 attempts: failed executing code inside transaction: "
            "insert: ERROR: lost the race (SQLSTATE 40001)");
  EXPECT_TRUE(errors::Is(done.error(), kErrSerializationFailure));
  EXPECT_EQ(runs, 3);
  const auto texts = log_->Texts();
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE"), 3);
  EXPECT_EQ(CountOf(texts, "ROLLBACK"), 3);
  EXPECT_EQ(Count(ctx_), 0);
}

// Anything but a lost race would fail the same way again: one run, and the
// caller gets what ReadCommitted would have returned.
TEST_F(TxManagerTest, SerializableRunsOtherFailuresOnce) {
  struct Case {
    const char* name;
    TxManager::Work work;
    std::string message;
    // Null when the case has no kind to look for; then the message alone is compared.
    const errors::Kind* cause;
  };
  // Both rounds insert id 1: the first succeeds, the second breaks the primary key with SQLSTATE
  // 23505, so the work fails after it has already written a row.
  const auto duplicate = [&](const context::Context& tx_ctx) -> errors::Status {
    for (int i = 0; i < 2; ++i) {
      auto inserted =
          db_->ExecContext(tx_ctx, "INSERT INTO db_probe (id, name) VALUES (1, 'twice')");
      if (!inserted) return errors::Fail(errors::Wrap(std::move(inserted.error()), "insert"));
    }
    return {};
  };
  // SQLSTATE 40002 shares its class with 40001, which is retried. That case would run three times
  // if the manager looked at the first two digits only.
  const Case cases[] = {
      {"work error",
       [](const context::Context&) {
         return errors::Status(errors::Fail(errors::Error("invalid").WithKind(kWorkFailed)));
       },
       "failed executing code inside transaction: invalid", &kWorkFailed},
      {"unique violation", duplicate,
       "failed executing code inside transaction: insert: ERROR: duplicate key value violates "
       "unique constraint \"db_probe_pkey\" (SQLSTATE 23505)",
       nullptr},
      {"other SQLSTATE of class 40",
       [&](const context::Context& tx_ctx) { return RaiseSqlState(*db_, tx_ctx, "40002"); },
       "failed executing code inside transaction: insert: ERROR: lost the race (SQLSTATE 40002)",
       nullptr},
      {"exception",
       [](const context::Context&) -> errors::Status { throw std::runtime_error("boom"); },
       "panic recovered: boom", nullptr},
  };
  for (const Case& c : cases) {
    log_->Mark();
    int runs = 0;
    auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
      ++runs;
      return c.work(tx_ctx);
    });
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().Message(), c.message) << c.name;
    if (c.cause != nullptr) {
      EXPECT_TRUE(errors::Is(done.error(), *c.cause)) << c.name;
    }
    // Three attempts were on offer, so a count of 1 shows that the kind of failure, not the limit,
    // ended the loop.
    EXPECT_EQ(runs, 1) << c.name;
    EXPECT_EQ(CountOf(log_->Texts(), "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE"), 1) << c.name;
  }
  EXPECT_EQ(Count(ctx_), 0);
}

// With 0 or -1 attempts the loop body is never entered. The number is printed as given, and as no
// attempt left an error behind, the message ends after "attempts" and there is no cause.
TEST_F(TxManagerTest, SerializableWithoutAttemptsNeverRuns) {
  for (const int attempts : {0, -1}) {
    log_->Mark();
    bool ran = false;
    auto done = manager_->Serializable(ctx_, attempts, [&](const context::Context&) {
      ran = true;
      return errors::Status();
    });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().Message(),
              "serialization error after " + std::to_string(attempts) + " attempts");
    EXPECT_EQ(done.error().Cause(), nullptr);
    EXPECT_FALSE(ran);
    // Not even a BEGIN may reach the server.
    EXPECT_TRUE(log_->Texts().empty());
  }
}

// Running the work again inside the outer transaction would repeat its
// writes there; the outer call decides what happens.
TEST_F(TxManagerTest, SerializableInsideATransactionRunsOnceInIt) {
  int runs = 0;
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& outer) {
    auto inner = manager_->Serializable(outer, 3, [&](const context::Context& inner_ctx) {
      ++runs;
      EXPECT_EQ(TxFromContext(inner_ctx), TxFromContext(outer));
      if (auto st = Insert(inner_ctx, "once"); !st) return st;
      // This kind would be retried if the call had opened its own transaction. Here it must come
      // back after one run, without the "serialization error after" prefix.
      return errors::Status(
          errors::Fail(errors::Error("lost the race").WithKind(kErrSerializationFailure)));
    });
    EXPECT_EQ(inner.error().Message(), "lost the race");
    // The outer work drops the inner error and succeeds, so the row "once" is committed although
    // the call that wrote it failed.
    return errors::Status();
  });
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Count(ctx_), 1);
  const auto texts = log_->Texts();
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE"), 0);
  EXPECT_EQ(CountOf(texts, "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE"), 1);
}

// Write skew between two serializable transactions: the server refuses the
// second one to commit, and the next attempt goes through.
TEST_F(TxManagerTest, SerializableRetriesARealSerializationFailure) {
  // Run 1 counts 0 rows, lets the other transaction commit its row and is refused. Run 2 counts 1,
  // adds its own and commits, which leaves 2 rows. The log holds three BEGINs: two for the runs
  // and one for the other transaction.
  int runs = 0;
  auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
    ++runs;
    // More than input for the name: this read is one half of the conflict. Without it the server
    // would have no reason to refuse either transaction.
    const auto seen = Count(tx_ctx);
    // Limited to the first run, because a new competitor in each run could use up all the
    // attempts.
    if (runs == 1) {
      // Another transaction reads the same rows and writes, and commits first.
      auto other = manager_->Serializable(ctx_, 1, [&](const context::Context& other_ctx) {
        // The other half of the conflict: both sides must have read what the other one writes. The
        // surrounding call is given ctx_, as tx_ctx would make it join the transaction it has to
        // compete with.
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
  EXPECT_EQ(CountOf(log_->Texts(), "BEGIN ISOLATION LEVEL SERIALIZABLE READ WRITE"), 3);
}

// The work locks row 1 and waits for row 2, which another transaction holds
// while it waits for row 1. The work waits first, so the server's deadlock
// check picks it; its second run finds both rows free.
TEST_F(TxManagerTest, SerializableRetriesADeadlock) {
  ASSERT_TRUE(db_->ExecScript(ctx_, "INSERT INTO db_probe (id, name) VALUES (1, 'a'), (2, 'b')"));
  // Begun by hand and not through the manager, since it must stay open across threads and be
  // committed at a chosen moment.
  auto other = db_->BeginTx(ctx_, TxOptions{Isolation::kReadCommitted});
  ASSERT_TRUE(other) << other.error().Message();
  std::thread rival;
  int runs = 0;
  // Tells a real deadlock apart from any other failure that would also lead to a second run.
  bool deadlocked = false;
  auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
    ++runs;
    // The join has to come before the run's first statement, which is when a serializable
    // transaction takes its snapshot. If the rival committed after that, updating its rows would
    // fail with a serialization error and cost another attempt.
    if (runs == 2) rival.join();  // the rival has committed and let go of both rows
    auto lock_first = db_->ExecContext(tx_ctx, "UPDATE db_probe SET note = 'work' WHERE id = 1");
    if (!lock_first) return errors::Status(errors::Fail(std::move(lock_first.error())));
    if (runs == 1) {
      // Read through tx_ctx, so it is the backend of the work itself, the one the rival has to
      // watch.
      int pid = 0;
      EXPECT_TRUE(db_->QueryRowContext(tx_ctx, "SELECT pg_backend_pid()").Scan(pid));
      // Row 2 is locked on this thread before the rival starts, so the work's second UPDATE is
      // certain to find it taken.
      EXPECT_TRUE((*other)->Query(ctx_, "UPDATE db_probe SET note = 'rival' WHERE id = 2", {}));
      // pid is copied because its block ends while the thread is still running. What is captured
      // by reference outlives the thread, which is joined before the test's own variables go.
      rival = std::thread([&, pid] {
        const bool work_waits = pgtest::PollUntil([&] {
          bool waiting = false;
          auto read =
              db_->QueryRowContext(ctx_,
                                   "SELECT EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = $1 "
                                   "AND wait_event_type = 'Lock')",
                                   pid)
                  .Scan(waiting);
          // A failed read counts as not waiting yet, so polling simply goes on.
          return read && waiting;
        });
        EXPECT_TRUE(work_waits);
        // Closes the circle, then blocks until the rollback of the first run frees row 1. Only
        // after that can the Commit below release both rows.
        EXPECT_TRUE((*other)->Query(ctx_, "UPDATE db_probe SET note = 'rival' WHERE id = 1", {}));
        EXPECT_TRUE((*other)->Commit());
      });
    }
    auto lock_second = db_->ExecContext(tx_ctx, "UPDATE db_probe SET note = 'work' WHERE id = 2");
    if (!lock_second) {
      deadlocked = errors::Is(lock_second.error(), kErrDeadlockDetected);
      return errors::Status(errors::Fail(std::move(lock_second.error())));
    }
    return errors::Status();
  });
  // Needed when the work never reached its second run: destroying a joinable std::thread
  // terminates the process. It stands before the assertions because a failing ASSERT would leave
  // the function early.
  if (rival.joinable()) rival.join();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_TRUE(deadlocked);
  EXPECT_EQ(runs, 2);
  std::vector<Probe> rows;
  ASSERT_TRUE(db_->SelectContext(ctx_, rows, "SELECT id, name, note FROM db_probe ORDER BY id"));
  ASSERT_EQ(rows.size(), 2u);
  // The rival's notes were committed first, so "work" in both rows shows that the second run
  // overwrote them completely.
  EXPECT_EQ(rows[0].Note, (NullString{"work", true}));
  EXPECT_EQ(rows[1].Note, (NullString{"work", true}));
}

// The connection dies just before COMMIT: the server may have stored the
// work or not, so running it again could store it twice.
TEST_F(TxManagerTest, SerializableNeverRetriesACommitWhoseOutcomeIsUnknown) {
  int runs = 0;
  auto done = manager_->Serializable(ctx_, 3, [&](const context::Context& tx_ctx) {
    ++runs;
    if (auto st = Insert(tx_ctx, "maybe"); !st) return st;
    int pid = 0;
    EXPECT_TRUE(db_->QueryRowContext(tx_ctx, "SELECT pg_backend_pid()").Scan(pid));
    bool terminated = false;
    // Sent with ctx_, so another connection ends the work's backend and the transaction meets the
    // loss only when it tries to commit.
    EXPECT_TRUE(
        db_->QueryRowContext(ctx_, "SELECT pg_terminate_backend($1)", pid).Scan(terminated));
    EXPECT_TRUE(terminated);
    // pg_terminate_backend only sends a signal. Without waiting for the exit, the COMMIT could
    // still get through and the test would depend on timing.
    EXPECT_TRUE(pgtest::AwaitBackendExit(pid));
    return errors::Status();
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("transaction commit: outcome unknown: "))
      << done.error().Message();
  EXPECT_TRUE(errors::Is(done.error(), kErrCommitOutcomeUnknown));
  // Two attempts were left, and the work still must not run again.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(TxManagerTest, WorkSeesItsWritesThePlainContextDoesNot) {
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    if (auto st = Insert(tx_ctx, "pending"); !st) return st;
    EXPECT_EQ(Count(tx_ctx), 1);
    // ctx_ reads outside the transaction, where the uncommitted row is invisible; the same count
    // gives 1 after the commit.
    EXPECT_EQ(Count(ctx_), 0);
    return errors::Status();
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(Count(ctx_), 1);
}

// The context is cancelled before the call, so the failure falls on BEGIN: the work is never
// entered, and the cancellation stays findable as the cause.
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
  // The table may be left over from an earlier run, so it is created only if absent and then
  // emptied; an old row with x = 1 would spoil the setup.
  ASSERT_TRUE(db_->ExecScript(ctx_, R"(
    CREATE TABLE IF NOT EXISTS db_probe_deferred (
      x int CONSTRAINT db_probe_deferred_x_key UNIQUE DEFERRABLE INITIALLY DEFERRED);
    TRUNCATE db_probe_deferred)"));
  auto done = manager_->ReadCommitted(ctx_, [&](const context::Context& tx_ctx) {
    // The duplicate is only checked at COMMIT.
    for (int i = 0; i < 2; ++i) {
      // Both inserts of x = 1 are expected to pass. If one failed here, the message would start
      // with the prefix for failed work and not with "transaction commit: ".
      if (!db_->ExecContext(tx_ctx, "INSERT INTO db_probe_deferred (x) VALUES ($1)", 1)) {
        return errors::Status(errors::Fail(std::string("insert failed early")));
      }
    }
    // A valid row in another table, to show that the refused COMMIT discards the whole
    // transaction.
    return Insert(tx_ctx, "with it");
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("transaction commit: ")) << done.error().Message();
  EXPECT_NE(done.error().Message().find("db_probe_deferred_x_key"), std::string::npos);
  EXPECT_EQ(Count(ctx_), 0);
}

// After a failed statement PostgreSQL answers COMMIT with a rollback and raises no error. The work
// reports success here, so the manager must notice that answer, or the caller would believe
// "kept?" was stored.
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
    // The statement ends its own backend and so fails, and the work returns an error marked
    // kWorkFailed. The assertions below expect that mark to be gone, replaced by the rollback's
    // error.
    if (!killed) return errors::Status(errors::Fail(errors::Error("killed").WithKind(kWorkFailed)));
    return errors::Status();
  });
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Message().starts_with("transaction rollback: "))
      << done.error().Message();
  EXPECT_FALSE(errors::Is(done.error(), kWorkFailed));
  EXPECT_EQ(Count(ctx_), 0);
  // A second transaction on the same manager has to get a working connection. Its row is then the
  // only one stored, as "gone" was lost with the killed backend.
  EXPECT_TRUE(manager_->ReadCommitted(
      ctx_, [&](const context::Context& tx_ctx) { return Insert(tx_ctx, "after"); }));
  EXPECT_EQ(Count(ctx_), 1);
}

}  // namespace
}  // namespace db
