// The statement operations against the private test cluster: parameters and
// results as PostgreSQL sees them, routing, cancellation.
#include <gtest/gtest.h>

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/db.h"
#include "common/db/null_string.h"
#include "common/db/probe_fixture.h"

namespace db {
namespace {

using namespace std::chrono;

TEST_F(DbTest, ParametersReachTheServerAsGivenAndReadBack) {
  const auto at = Day(2024, 2, 29) + hours(13) + minutes(45) + microseconds(123456);
  const char* insert = "INSERT INTO db_probe (name,note,flag,at) VALUES ($1,$2,$3,$4) RETURNING id";
  std::uint64_t first = 0, second = 0;
  ASSERT_TRUE(
      db_->QueryRowContext(ctx_, insert, "it's \"quoted\" \\ ünïcode", NullString{}, true, at)
          .Scan(first));
  ASSERT_TRUE(
      db_->QueryRowContext(ctx_, insert, std::string("empty note"), NullString{"", true}, false, at)
          .Scan(second));
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  const auto logged = log_->Read();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].text, insert);
  // The server logs a boolean as it read it: t.
  const std::vector<std::optional<std::string>> params = {
      "it's \"quoted\" \\ ünïcode", std::nullopt, "t", "2024-02-29 13:45:00.123456+00"};
  EXPECT_EQ(logged[0].params, params);
  EXPECT_EQ(logged[1].params[1], std::optional<std::string>(""));

  std::vector<Probe> probes;
  ASSERT_TRUE(db_->SelectContext(
      ctx_, probes,
      "SELECT id, name, note, flag, at FROM db_probe WHERE id = ANY($1::bigint[]) "
      "ORDER BY id",
      "{1,2}"));
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_EQ(probes[0].Name, "it's \"quoted\" \\ ünïcode");
  EXPECT_FALSE(probes[0].Note.Valid);
  EXPECT_TRUE(probes[0].Flag);
  EXPECT_EQ(probes[0].At, at);
  EXPECT_EQ(probes[1].Note, (NullString{"", true}));
  EXPECT_FALSE(probes[1].Flag);
}

TEST_F(DbTest, LargestIdAndIdListsTravelAsParameters) {
  const std::uint64_t biggest = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO db_probe (id,name) VALUES ($1,$2),($3,$4)",
                               biggest, "big", std::uint64_t{7}, "seven"));
  std::vector<std::uint64_t> ids;
  const std::vector<std::uint64_t> wanted = {biggest, 7};
  ASSERT_TRUE(db_->SelectContext(
      ctx_, ids, "SELECT id FROM db_probe WHERE id IN ($1,$2) ORDER BY id", wanted));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{7, biggest}));
  EXPECT_EQ(log_->Read().back().params,
            (std::vector<std::optional<std::string>>{std::to_string(biggest), "7"}));
}

// Sessions run in UTC, so a publish date stored as the start of its day is
// that day for the server too, and reads back unchanged.
TEST_F(DbTest, StartOfDayStaysThatDay) {
  const auto day = Day(2024, 3, 10);
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO db_probe (name,at) VALUES ($1,$2)", "d", day));
  std::string as_date;
  system_clock::time_point back;
  ASSERT_TRUE(
      db_->QueryRowContext(ctx_, "SELECT at::date::text, at FROM db_probe").Scan(as_date, back));
  EXPECT_EQ(as_date, "2024-03-10");
  EXPECT_EQ(back, day);
}

TEST_F(DbTest, GetWithoutRowIsTheBareNoRowsError) {
  Probe probe;
  probe.Name = "untouched";
  auto got = db_->GetContext(
      ctx_, probe, "SELECT id, name, note, flag, at FROM db_probe WHERE id = $1", std::uint64_t{1});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "sql: no rows in result set");
  EXPECT_TRUE(errors::Is(got.error(), kErrNoRows));
  EXPECT_EQ(probe.Name, "untouched");

  std::vector<Probe> none;
  EXPECT_TRUE(db_->SelectContext(ctx_, none, "SELECT id, name FROM db_probe"));
  EXPECT_TRUE(none.empty());
}

TEST_F(DbTest, ExecReportsRowsAffected) {
  ASSERT_TRUE(
      db_->ExecContext(ctx_, "INSERT INTO db_probe (name) VALUES ($1),($2),($3)", "a", "b", "c"));
  auto updated =
      db_->ExecContext(ctx_, "UPDATE db_probe SET flag = $1 WHERE name <> $2", true, "b");
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated, 2);
  auto none = db_->ExecContext(ctx_, "DELETE FROM db_probe WHERE id = $1", std::uint64_t{99});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0);
}

TEST_F(DbTest, MappingErrorsFromRealRows) {
  ASSERT_TRUE(db_->ExecContext(ctx_, "INSERT INTO db_probe (name) VALUES ($1)", "n"));
  Probe probe;
  auto extra = db_->GetContext(ctx_, probe, "SELECT id, name AS title FROM db_probe");
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().Message(), "missing destination field for result column \"title\"");
  // at is NULL, and a point in time cannot hold NULL.
  auto null_at = db_->GetContext(ctx_, probe, "SELECT id, at FROM db_probe");
  ASSERT_FALSE(null_at);
  EXPECT_EQ(null_at.error().Message(),
            "scan error on column \"at\": NULL cannot be stored in a non-nullable field");
}

TEST_F(DbTest, QueryRowScanCarriesTheStatementError) {
  std::int64_t n = 0;
  auto failed = db_->QueryRowContext(ctx_, "SELECT count(*) FROM no_such_table").Scan(n);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("no_such_table"), std::string::npos)
      << failed.error().Message();
  auto none = db_->QueryRowContext(ctx_, "SELECT id FROM db_probe").Scan(n);
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), kErrNoRows));
  // A failed statement leaves the pool usable.
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(DbTest, ContextDeadlineCancelsARunningStatement) {
  const auto pid = [&] {
    int n = 0;
    EXPECT_TRUE(db_->QueryRowContext(ctx_, "SELECT pg_backend_pid()").Scan(n));
    return n;
  };
  const int before = pid();
  auto slept = db_->ExecContext(ctx_.WithTimeout(milliseconds(200)), "SELECT pg_sleep(10)");
  ASSERT_FALSE(slept);
  EXPECT_TRUE(errors::Is(slept.error(), context::kDeadlineExceeded)) << slept.error().Message();
  // The server cancelled the statement, so the connection that ran it was
  // drained in time and serves the next one; without a cancel it would have
  // been given up and replaced.
  EXPECT_EQ(pid(), before);
  EXPECT_EQ(db_->Stats().open, 1);
}

TEST_F(DbTest, CancelledContextSendsNothing) {
  context::CancelSource cancel;
  const auto cancelled = ctx_.WithCancel(cancel);
  cancel.Cancel();
  auto run = db_->ExecContext(cancelled, "INSERT INTO db_probe (name) VALUES ($1)", "x");
  ASSERT_FALSE(run);
  EXPECT_TRUE(errors::Is(run.error(), context::kCanceled));
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(DbTest, StatementsJoinTheContextsTransaction) {
  auto tx = db_->BeginTx(ctx_, TxOptions{Isolation::kReadCommitted, false});
  ASSERT_TRUE(tx) << tx.error().Message();
  const auto in_tx = WithTx(ctx_, *tx);
  ASSERT_TRUE(db_->ExecContext(in_tx, "INSERT INTO db_probe (name) VALUES ($1)", "pending"));
  EXPECT_EQ(Count(in_tx), 1);
  EXPECT_EQ(Count(ctx_), 0) << "the plain context must not see uncommitted writes";
  // Something else under TxKey is no transaction.
  EXPECT_EQ(Count(ctx_.WithValue<TxKey>(std::string("not a transaction"))), 0);
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Count(ctx_), 1);

  auto late = db_->ExecContext(in_tx, "DELETE FROM db_probe");
  ASSERT_FALSE(late);
  EXPECT_TRUE(errors::Is(late.error(), kErrTxDone));
  EXPECT_EQ(Count(ctx_), 1);
}

TEST_F(DbTest, BeginNamesLevelAndMode) {
  const std::pair<TxOptions, const char*> cases[] = {
      {{Isolation::kReadCommitted, false}, "BEGIN ISOLATION LEVEL READ COMMITTED READ WRITE"},
      {{Isolation::kRepeatableRead, false}, "BEGIN ISOLATION LEVEL REPEATABLE READ READ WRITE"},
      {{Isolation::kSerializable, true}, "BEGIN ISOLATION LEVEL SERIALIZABLE READ ONLY"},
      {{Isolation::kDefault, false}, "BEGIN READ WRITE"},
  };
  for (const auto& [options, text] : cases) {
    log_->Mark();
    auto tx = db_->BeginTx(ctx_, options);
    ASSERT_TRUE(tx) << text;
    std::string level;
    ASSERT_TRUE((*tx)->QueryRowContext(ctx_, "SHOW transaction_isolation").Scan(level));
    ASSERT_TRUE((*tx)->Rollback());
    EXPECT_EQ(log_->Texts(),
              (std::vector<std::string>{text, "SHOW transaction_isolation", "ROLLBACK"}));
  }
}

// A transaction whose statement failed cannot commit: PostgreSQL answers
// COMMIT with a rollback, and that must not pass for success.
TEST_F(DbTest, CommitAfterAFailedStatementIsAnError) {
  auto tx = db_->BeginTx(ctx_, TxOptions{Isolation::kReadCommitted, false});
  ASSERT_TRUE(tx);
  const auto in_tx = WithTx(ctx_, *tx);
  ASSERT_TRUE(db_->ExecContext(in_tx, "INSERT INTO db_probe (name) VALUES ($1)", "lost"));
  EXPECT_FALSE(db_->ExecContext(in_tx, "INSERT INTO db_probe (name) VALUES (NULL)"));
  auto committed = (*tx)->Commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(Count(ctx_), 0);
}

TEST_F(DbTest, DroppedTransactionRollsBack) {
  {
    auto tx = db_->BeginTx(ctx_, TxOptions{});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->ExecContext(ctx_, "INSERT INTO db_probe (name) VALUES ($1)", "dropped"));
  }
  EXPECT_EQ(Count(ctx_), 0);
  EXPECT_EQ(log_->Texts().back(), "SELECT count(*) FROM db_probe");
  const auto texts = log_->Texts();
  EXPECT_EQ(texts[texts.size() - 2], "ROLLBACK");
}

// A text is parsed and planned once per connection and then runs by name; a
// statement that the server forgot, or whose table changed, is prepared anew.
TEST_F(DbTest, StatementsArePreparedOncePerConnection) {
  const auto one = OpenDB({WithMaxOpenConns(1)});  // every statement on one connection
  ASSERT_TRUE(one);
  ASSERT_TRUE(
      one->ExecScript(ctx_, "CREATE TEMP TABLE shape (a int); INSERT INTO shape VALUES (1)"));
  log_->Mark();
  const std::string query = "SELECT * FROM shape WHERE a >= $1";
  const auto columns = [&](const context::Context& ctx) {
    auto rows = one->Query(ctx, query, MakeArgs(0));
    return rows ? (*rows)->ColumnCount() : -1;
  };
  EXPECT_EQ(columns(ctx_), 1);
  EXPECT_EQ(columns(ctx_), 1);
  ASSERT_TRUE(one->ExecScript(ctx_, "DEALLOCATE ALL"));
  EXPECT_EQ(columns(ctx_), 1);
  ASSERT_TRUE(one->ExecScript(ctx_, "ALTER TABLE shape ADD COLUMN b int"));
  EXPECT_EQ(columns(ctx_), 2);

  // Inside a transaction block the failure stands (the block has failed);
  // the next statement outside it prepares anew.
  ASSERT_TRUE(one->ExecScript(ctx_, "DEALLOCATE ALL"));
  {
    auto tx = one->BeginTx(ctx_, TxOptions{});
    ASSERT_TRUE(tx);
    EXPECT_EQ(columns(WithTx(ctx_, *tx)), -1);
    ASSERT_TRUE((*tx)->Rollback());
  }
  EXPECT_EQ(columns(ctx_), 2);

  // A forgotten statement fails before it runs, so only runs are logged.
  std::vector<std::string> names;
  for (const auto& statement : log_->Read()) {
    if (statement.text == query) names.push_back(statement.name);
  }
  ASSERT_EQ(names.size(), 5u);
  EXPECT_NE(names[0], "<unnamed>");
  EXPECT_EQ(names[1], names[0]);
  EXPECT_NE(names[2], names[1]);
  EXPECT_NE(names[3], names[2]);
  EXPECT_NE(names[4], names[3]);
}

TEST_F(DbTest, ScriptRunsSeveralStatements) {
  auto ran = db_->ExecScript(ctx_,
                             "INSERT INTO db_probe (name) VALUES ('a'); "
                             "INSERT INTO db_probe (name) VALUES ('b')");
  ASSERT_TRUE(ran) << ran.error().Message();
  EXPECT_EQ(Count(ctx_), 2);
  // One failing statement undoes the whole script.
  EXPECT_FALSE(db_->ExecScript(ctx_, "DELETE FROM db_probe; SELECT 1/0"));
  EXPECT_EQ(Count(ctx_), 2);
}

}  // namespace
}  // namespace db
