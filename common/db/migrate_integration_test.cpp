// Migrations against a fresh database of the test cluster: applying, a
// failing migration, two runs at once, and the start-up version check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/db/migrate.h"
#include "common/db/testing/pg_test_env.h"

namespace db {
namespace {

context::Context Ctx() { return context::Context::Background(); }

Migration Make(int version, std::string name, std::string sql, bool compatible = false) {
  return Migration{version, std::move(name), std::move(sql), compatible};
}

class MigrateRunTest : public pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    name_ = "velmora_migrate_run_" + std::to_string(::getpid());
    Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
    Admin("CREATE DATABASE " + name_);
    fresh_ = OpenFresh();
    ASSERT_TRUE(fresh_);
  }
  void TearDown() override {
    fresh_.reset();
    if (db_) Admin("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  }

  void Admin(const std::string& sql) {
    auto done = db_->ExecScript(Ctx(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }
  std::shared_ptr<DB> OpenFresh() const { return OpenDB({WithDatabase(name_)}); }

  void Sql(const std::string& sql) {
    auto done = fresh_->ExecScript(Ctx(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }
  // "1 a f, 2 b t": the recorded versions, names and compatibility.
  std::string Recorded() {
    auto applied = AppliedMigrations(Ctx(), *fresh_);
    EXPECT_TRUE(applied) << applied.error().Message();
    std::string text;
    for (const AppliedMigration& row : applied ? *applied : std::vector<AppliedMigration>{}) {
      text += (text.empty() ? "" : ", ") + std::to_string(row.version) + " " + row.name +
              (row.compatible ? " t" : " f");
    }
    return text;
  }
  std::string Tables() {
    std::string tables;
    auto read = fresh_
                    ->QueryRowContext(Ctx(), R"(
      SELECT coalesce(string_agg(tablename, ' ' ORDER BY tablename), '') FROM pg_tables
       WHERE schemaname = 'public' AND tablename <> 'schema_migrations')")
                    .Scan(tables);
    EXPECT_TRUE(read) << read.error().Message();
    return tables;
  }

  std::string name_;
  std::shared_ptr<DB> fresh_;
};

TEST_F(MigrateRunTest, AppliesWhatIsMissingInOrderAndNothingTheSecondTime) {
  // Out of order on purpose: the second needs the first's table.
  const std::vector<Migration> list = {
      Make(2, "b", "ALTER TABLE one ADD COLUMN two int;", true),
      Make(1, "a", "CREATE TABLE one (id int);"),
  };
  std::vector<int> heard;
  auto first =
      Migrate(Ctx(), *fresh_, list, [&](const Migration& m) { heard.push_back(m.version); });
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(heard, (std::vector<int>{1, 2}));
  EXPECT_EQ(first->size(), 2u);
  EXPECT_EQ(Recorded(), "1 a f, 2 b t");

  auto again = Migrate(Ctx(), *fresh_, list);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->empty());

  // A later program adds a third; only it runs.
  auto grown = list;
  grown.push_back(Make(3, "c", "CREATE TABLE three (id int);"));
  auto third = Migrate(Ctx(), *fresh_, grown);
  ASSERT_TRUE(third) << third.error().Message();
  ASSERT_EQ(third->size(), 1u);
  EXPECT_EQ(third->front().version, 3);
  EXPECT_EQ(Tables(), "one three");
}

TEST_F(MigrateRunTest, AFailingMigrationIsRolledBackUnrecordedAndRetriedByTheNextRun) {
  std::vector<Migration> list = {
      Make(1, "a", "CREATE TABLE one (id int);"),
      // Its first statement succeeds; the whole migration must still go.
      Make(2, "b", "CREATE TABLE two (id int); INSERT INTO one VALUES (1); SELECT 1/0;"),
      Make(3, "c", "CREATE TABLE three (id int);"),
  };
  auto failed = Migrate(Ctx(), *fresh_, list);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().Message().find("migration 0002_b: run: "), std::string::npos)
      << failed.error().Message();
  EXPECT_NE(failed.error().Message().find("division by zero"), std::string::npos)
      << failed.error().Message();
  EXPECT_EQ(Recorded(), "1 a f");
  EXPECT_EQ(Tables(), "one");
  std::int64_t rows = -1;
  ASSERT_TRUE(fresh_->QueryRowContext(Ctx(), "SELECT count(*) FROM one").Scan(rows));
  EXPECT_EQ(rows, 0);

  list[1].sql = "CREATE TABLE two (id int); INSERT INTO one VALUES (1);";
  std::vector<int> heard;
  auto retried =
      Migrate(Ctx(), *fresh_, list, [&](const Migration& m) { heard.push_back(m.version); });
  ASSERT_TRUE(retried) << retried.error().Message();
  EXPECT_EQ(heard, (std::vector<int>{2, 3}));
  EXPECT_EQ(Recorded(), "1 a f, 2 b f, 3 c f");
  EXPECT_EQ(Tables(), "one three two");
}

TEST_F(MigrateRunTest, TwoRunsAtOnceApplyEachMigrationOnce) {
  // Slow and not repeatable: without the lock both runs would be inside the
  // first migration together, and the second CREATE TABLE would fail.
  const std::vector<Migration> list = {
      Make(1, "a", "SELECT pg_sleep(0.3); CREATE TABLE one (id int);"),
      Make(2, "b", "SELECT pg_sleep(0.1); CREATE TABLE two (id int);"),
  };
  constexpr int kRuns = 3;
  std::atomic<int> applied{0};
  std::vector<std::string> errors(kRuns);
  std::vector<std::thread> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.emplace_back([&, i] {
      // A pool of its own: one session per run, as two processes have.
      const auto own = OpenFresh();
      if (!own) {
        errors[i] = "no connection";
        return;
      }
      auto done = Migrate(Ctx(), *own, list, [&](const Migration&) { ++applied; });
      if (!done) errors[i] = done.error().Message();
    });
  }
  for (auto& run : runs) run.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(errors[i], "") << "run " << i;
  EXPECT_EQ(applied.load(), 2);
  EXPECT_EQ(Recorded(), "1 a f, 2 b f");
}

TEST_F(MigrateRunTest, ARecordedVersionOfAnotherNameStopsTheRun) {
  ASSERT_TRUE(Migrate(Ctx(), *fresh_, std::vector{Make(1, "a", "SELECT 1;")}));
  auto refused = Migrate(Ctx(), *fresh_,
                         std::vector{Make(1, "other", "SELECT 1;"), Make(2, "b", "SELECT 1;")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(),
            "database migration 0001_a is not this program's 0001_other");
  EXPECT_EQ(Recorded(), "1 a f");
}

TEST_F(MigrateRunTest, StartUpCheckComparesTheDatabaseWithTheServersList) {
  const auto server = [](int up_to) {
    std::vector<Migration> list;
    for (int v = 1; v <= up_to; ++v) {
      list.push_back(Make(v, std::string(1, static_cast<char>('a' + v - 1)), ""));
    }
    return list;
  };
  struct Case {
    std::string name;
    std::vector<Migration> recorded;  // applied first, from nothing
    std::vector<Migration> needed;
    std::string fatal;  // empty: starts
    int database = 0;
    std::size_t ahead = 0;
  };
  auto three_five = server(5);
  three_five.erase(three_five.begin() + 2);  // 1, 2, 4, 5
  auto six_compatible = server(6);
  six_compatible[5].compatible = true;
  auto seven_mixed = six_compatible;
  seven_mixed.push_back(Make(7, "g", ""));
  auto renamed = server(2);
  renamed[1].name = "other";
  const Case cases[] = {
      {"no table yet",
       {},
       server(5),
       "database schema is at 0, this server needs 5: run tool migrate"},
      {"behind", server(3), server(5),
       "database schema is at 3, this server needs 5: run tool migrate"},
      {"level", server(5), server(5), "", 5, 0},
      {"ahead by a compatible one", six_compatible, server(5), "", 6, 1},
      {"ahead by one that is not compatible", seven_mixed, server(5),
       "database schema is at 7, this server needs 5: migration 0007_g is not marked compatible "
       "with older servers"},
      {"a gap below the newest", three_five, server(5),
       "database schema is at 5, this server needs 5 and lacks migration 0003_c: run tool migrate"},
      {"another name", renamed, server(2),
       "database migration 0002_other is not this program's 0002_b"},
  };
  for (const Case& c : cases) {
    Sql("DROP TABLE IF EXISTS schema_migrations");
    if (!c.recorded.empty()) {
      ASSERT_TRUE(Migrate(Ctx(), *fresh_, c.recorded)) << c.name;
    }
    auto checked = CheckSchemaVersion(Ctx(), *fresh_, c.needed, "tool migrate");
    if (!c.fatal.empty()) {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().Message(), c.fatal) << c.name;
      continue;
    }
    ASSERT_TRUE(checked) << c.name << ": " << checked.error().Message();
    EXPECT_EQ(checked->database, c.database) << c.name;
    EXPECT_EQ(checked->needed, 5) << c.name;
    EXPECT_EQ(checked->ahead.size(), c.ahead) << c.name;
  }
}

}  // namespace
}  // namespace db
