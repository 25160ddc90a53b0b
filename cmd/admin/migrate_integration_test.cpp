// velmora-admin migrate against fresh databases on the test cluster: the
// migrations apply, apply again without change, take over a database made
// by the schema file of before, run twice at once, and hold the constraints
// the blog relies on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/admin/commands.h"
#include "cmd/admin/migrate_command.h"
#include "common/db/testing/pg_test_env.h"
#include "db/migrations.h"
#include "tests/support/process.h"
#include "tests/support/velmora_server.h"

namespace admin_cli {
namespace {

class MigrateTest : public db::pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    dbname_ = "velmora_schema_check_" + std::to_string(::getpid());
    Admin("DROP DATABASE IF EXISTS " + dbname_ + " WITH (FORCE)");
    Admin("CREATE DATABASE " + dbname_);
    dir_ = std::filesystem::temp_directory_path() / ("velmora-admin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    env_file_ = WriteEnv(settings_.password);
  }

  void TearDown() override {
    // Lets go of the fixture's connection before the database is dropped. db_ is tested because
    // TearDown also runs after a SetUp that stopped early.
    fresh_.reset();
    if (db_) Admin("DROP DATABASE IF EXISTS " + dbname_ + " WITH (FORCE)");
    std::filesystem::remove_all(dir_);
  }

  // PostgreSQL refuses to create or drop a database inside a transaction, and several statements
  // in one script share one, so each such statement gets its own call.
  void Admin(const std::string& sql) {
    auto done = db_->ExecScript(context::Context::Background(), sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  std::string WriteEnv(const std::string& password) {
    // The two names keep a file with a wrong password from overwriting the good one.
    const auto path = dir_ / (password == settings_.password ? "good.env" : "bad.env");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << "DB_DRIVER=postgres\nDB_HOST=" << settings_.host
                        << "\nDB_PORT=" << settings_.port << "\nDB_NAME=" << dbname_
                        << "\nDB_USER=" << settings_.user << "\nDB_PASSWORD=" << password << "\n";
    return path.string();
  }

  struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
  };
  // `velmora-admin migrate [args]` in this process, over `migrations` when
  // given, else over the list built into the tool.
  Outcome Migrate(const std::string& env_file, std::vector<std::string> args = {},
                  const std::vector<db::Migration>* migrations = nullptr) {
    std::ostringstream out, err;
    Outcome outcome;
    if (migrations == nullptr) {
      std::vector<const char*> argv = {"-config", env_file.c_str(), "migrate"};
      for (const auto& arg : args) argv.push_back(arg.c_str());
      outcome.status = admin_cli::Run(argv, out, err);
    } else {
      const std::vector<const char*> config_args = {"-config", env_file.c_str()};
      const Env env{[&] { return config::Init(config_args); }, out, err};
      outcome.status = MigrateCommandWith(env, args, *migrations);
    }
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
  }
  int Migrate() {
    const Outcome outcome = Migrate(env_file_);
    EXPECT_EQ(outcome.err, "");
    return outcome.status;
  }

  // Every column, constraint, index and trigger of the fresh database but
  // the migrations' own table, as text.
  std::string Catalog() {
    std::string text;
    auto read = Fresh()
                    .QueryRowContext(context::Context::Background(), R"(
      SELECT string_agg(item, E'\n' ORDER BY item) FROM (
        SELECT table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' ' ||
               coalesce(column_default, '') || ' ' || coalesce(character_maximum_length, 0) AS item
          FROM information_schema.columns WHERE table_schema = 'public'
        UNION ALL
        SELECT conrelid::regclass || ' ' || conname || ' ' || pg_get_constraintdef(oid)
          FROM pg_constraint WHERE connamespace = 'public'::regnamespace
        UNION ALL
        SELECT indexdef FROM pg_indexes WHERE schemaname = 'public'
        UNION ALL
        SELECT tgrelid::regclass || ' trigger ' || tgname FROM pg_trigger WHERE NOT tgisinternal
        UNION ALL
        SELECT 'function ' || proname FROM pg_proc WHERE pronamespace = 'public'::regnamespace)
      catalog WHERE item NOT LIKE '%schema_migrations%')")
                    .Scan(text);
    EXPECT_TRUE(read) << read.error().Message();
    return text;
  }

  std::string Scalar(const std::string& sql) {
    std::string value;
    auto read = Fresh().QueryRowContext(context::Context::Background(), sql).Scan(value);
    EXPECT_TRUE(read) << sql << ": " << read.error().Message();
    return value;
  }

  // Connects on the first call, and later calls share that connection pool. Catalog and Sql both
  // come through here, so they see the database that the command migrated and not the one db_ is
  // connected to.
  const db::DB& Fresh() {
    if (!fresh_) {
      auto options = db::pgtest::TestOptions(settings_);
      options.push_back(db::WithDatabase(dbname_));
      auto opened = db::NewDB(db::NewConfig(options));
      EXPECT_TRUE(opened) << opened.error().Message();
      fresh_ = *opened;
    }
    return *fresh_;
  }

  // Returns the failure instead of asserting, so a test can expect a statement to be refused.
  errors::Status Sql(const std::string& sql) {
    auto done = Fresh().ExecScript(context::Context::Background(), sql);
    if (!done) return errors::Fail(done.error());
    return {};
  }

  std::string dbname_;
  std::filesystem::path dir_;
  std::string env_file_;
  std::shared_ptr<db::DB> fresh_;
};

std::vector<db::Migration> BuiltIn() {
  auto all = migrations::All();
  EXPECT_TRUE(all) << all.error().Message();
  return all ? *all : std::vector<db::Migration>{};
}

// "0002_site_settings"
std::string FileName(const db::Migration& migration) {
  std::string number = std::to_string(migration.version);
  return std::string(4 - std::min<std::size_t>(4, number.size()), '0') + number + "_" +
         migration.name;
}

// What a run prints that applies `migrations` to an empty database.
std::string AppliedLines(const std::vector<db::Migration>& migrations) {
  std::string out;
  for (const auto& migration : migrations) out += "applied " + FileName(migration) + "\n";
  return out;
}

std::string SchemaAt(const std::vector<db::Migration>& migrations) {
  return "database schema is at " + std::to_string(migrations.back().version) + "\n";
}

// The versions of `migrations` as schema_migrations lists them: "1, 2".
std::string Versions(const std::vector<db::Migration>& migrations) {
  std::string out;
  for (const auto& migration : migrations) {
    out += (out.empty() ? "" : ", ") + std::to_string(migration.version);
  }
  return out;
}

// A migration of the test's own, numbered after the built-in ones.
db::Migration Next(const std::vector<db::Migration>& migrations, std::string name,
                   std::string sql) {
  return {migrations.back().version + 1, std::move(name), std::move(sql), false};
}

// The test fixture: db/schema.sql as it was when migrations replaced it.
std::string SchemaFileOfBefore() {
  return testing_support::ReadFile(testing_support::RepoRoot() /
                                   "cmd/admin/testdata/schema_before_migrations.sql");
}

TEST_F(MigrateTest, AppliesToAnEmptyDatabaseAndAgainWithoutChange) {
  const Outcome applied = Migrate(env_file_);
  ASSERT_EQ(applied.status, kOK) << applied.err;
  EXPECT_EQ(applied.out, AppliedLines(BuiltIn()) + SchemaAt(BuiltIn()));
  const std::string first = Catalog();
  for (const char* table :
       {"article.", "tag.", "article_tag.", "user.", "token_revocation.", "article_source."}) {
    EXPECT_NE(first.find(table), std::string::npos) << table;
  }
  ASSERT_TRUE(Sql("INSERT INTO tag (tag, url) VALUES ('Kept', 'kept')"));
  const Outcome again = Migrate(env_file_);
  ASSERT_EQ(again.status, kOK) << again.err;
  EXPECT_EQ(again.out, "nothing to apply\n" + SchemaAt(BuiltIn()));
  EXPECT_EQ(Catalog(), first);
  std::int64_t tags = 0;
  ASSERT_TRUE(Fresh()
                  .QueryRowContext(context::Context::Background(), "SELECT count(*) FROM tag")
                  .Scan(tags));
  EXPECT_EQ(tags, 1);
}

TEST_F(MigrateTest, ADatabaseFromBeforeTheRevocationTableGetsItAndKeepsItsRows) {
  ASSERT_EQ(Migrate(), kOK);
  const std::string current = Catalog();
  // An older database: the same schema without the table, with rows in use.
  ASSERT_TRUE(Sql(R"(
    DROP TABLE schema_migrations;
    DROP TABLE token_revocation;
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), 'x');
    INSERT INTO tag (tag, url) VALUES ('T', 't');
    INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
    INSERT INTO "user" (username, password) VALUES ('admin', 'hash'))"));
  ASSERT_EQ(Catalog().find("token_revocation"), std::string::npos);

  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Migrate(), kOK) << run;
    EXPECT_EQ(Catalog(), current) << run;
  }
  std::string rows;
  const auto read = Fresh()
                        .QueryRowContext(context::Context::Background(), R"(
      SELECT format('%s %s %s %s', (SELECT count(*) FROM article), (SELECT count(*) FROM tag),
                    (SELECT count(*) FROM article_tag), (SELECT password FROM "user")))")
                        .Scan(rows);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(rows, "1 1 1 hash");
  EXPECT_TRUE(
      Sql("INSERT INTO token_revocation (username, token_exp, expires_at) VALUES "
          "('admin', 1, now())"));
}

TEST_F(MigrateTest, ADatabaseFromBeforeMarkdownGetsTheSourceTableAndKeepsItsArticles) {
  ASSERT_EQ(Migrate(), kOK);
  const std::string current = Catalog();
  ASSERT_TRUE(Sql(R"(
    DROP TABLE schema_migrations;
    DROP TABLE article_source;
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), '<p>a</p>');
    INSERT INTO article (url, title, publish_time, text) VALUES ('b', 'B', now(), '<p>b</p>'))"));
  ASSERT_EQ(Catalog().find("article_source"), std::string::npos);

  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Migrate(), kOK) << run;
    EXPECT_EQ(Catalog(), current) << run;
  }
  std::string rows;
  ASSERT_TRUE(Fresh()
                  .QueryRowContext(context::Context::Background(),
                                   "SELECT string_agg(url || ' ' || text, ', ' ORDER BY id) FROM "
                                   "article")
                  .Scan(rows));
  EXPECT_EQ(rows, "a <p>a</p>, b <p>b</p>");
  // One source per article, only for an article that exists, gone with it.
  EXPECT_TRUE(Sql("INSERT INTO article_source (article_id, markdown) VALUES (1, 'a')"));
  EXPECT_FALSE(Sql("INSERT INTO article_source (article_id, markdown) VALUES (1, 'again')"));
  EXPECT_FALSE(Sql("INSERT INTO article_source (article_id, markdown) VALUES (9, 'none')"));
  EXPECT_FALSE(Sql("INSERT INTO article_source (article_id) VALUES (2)"));
  ASSERT_TRUE(Sql("DELETE FROM article WHERE id = 1"));
  std::int64_t sources = -1;
  ASSERT_TRUE(
      Fresh()
          .QueryRowContext(context::Context::Background(), "SELECT count(*) FROM article_source")
          .Scan(sources));
  EXPECT_EQ(sources, 0);
}

// A blog made from nothing starts with the recommended choices; one that
// already held articles when the choices came keeps the behaviour it had.
TEST_F(MigrateTest, OnlyABlogWithoutArticlesStartsWithTheRecommendedChoices) {
  const std::string choices =
      "SELECT coalesce(string_agg(name || '=' || value, ' ' ORDER BY name), 'none') FROM "
      "site_setting";
  ASSERT_EQ(Migrate(), kOK);
  EXPECT_EQ(Scalar(choices), "cover_optional=on scheduling=on");

  // The same schema from before the choices, with an article written.
  ASSERT_TRUE(Sql(R"(
    DELETE FROM site_setting;
    DELETE FROM schema_migrations WHERE name LIKE '%recommended_choices%';
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), 'x'))"));
  ASSERT_EQ(Migrate(), kOK);
  EXPECT_EQ(Scalar(choices), "none");
}

TEST_F(MigrateTest, SchemaHoldsTheBlogsRules) {
  ASSERT_EQ(Migrate(), kOK);
  ASSERT_TRUE(Sql(R"(
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), 'x');
    INSERT INTO tag (tag, url) VALUES ('T', 't');
    INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
    INSERT INTO "user" (username, password) VALUES ('admin', 'hash'))"));
  const std::pair<const char*, const char*> refused[] = {
      {"second article with a used url",
       "INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'B', now(), 'y')"},
      {"second tag with a used url", "INSERT INTO tag (tag, url) VALUES ('U', 't')"},
      {"second account with a used name",
       "INSERT INTO \"user\" (username, password) VALUES ('admin', 'other')"},
      {"the same link twice", "INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1)"},
      {"a link to no article", "INSERT INTO article_tag (article_id, tag_id) VALUES (9, 1)"},
      {"an article without text",
       "INSERT INTO article (url, title, publish_time) VALUES ('c', 'C', now())"},
      {"a title longer than 255",
       "INSERT INTO article (url, title, publish_time, text) VALUES ('d', repeat('x', 256), now(), "
       "'')"},
  };
  for (const auto& [name, sql] : refused) EXPECT_FALSE(Sql(sql)) << name;
  EXPECT_TRUE(
      Sql("INSERT INTO article (url, title, publish_time, text) VALUES ('e', "
          "repeat('я', 255), now(), '')"))
      << "255 characters fit";

  std::int64_t stamped = 0;
  ASSERT_TRUE(Fresh()
                  .QueryRowContext(context::Context::Background(),
                                   "SELECT count(*) FROM \"user\" WHERE created_at IS NOT NULL AND "
                                   "updated_at IS NOT NULL")
                  .Scan(stamped));
  EXPECT_EQ(stamped, 1);

  // Deleting an article takes its links with it.
  ASSERT_TRUE(Sql("DELETE FROM article WHERE id = 1"));
  std::int64_t links = -1;
  ASSERT_TRUE(
      Fresh()
          .QueryRowContext(context::Context::Background(), "SELECT count(*) FROM article_tag")
          .Scan(links));
  EXPECT_EQ(links, 0);
}

TEST_F(MigrateTest, RefusedLoginFailsWithThePingError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-status"}}) {
    const Outcome refused = Migrate(WriteEnv("wrong-password"), args);
    EXPECT_EQ(refused.status, kFailed);
    EXPECT_NE(refused.err.find("DB ping error: "), std::string::npos) << refused.err;
  }
}

TEST_F(MigrateTest, ADatabaseMadeByTheSchemaFileOfBeforeIsRecordedAndKeepsEverything) {
  // The schema file stands for the first migration; the later ones follow.
  const std::vector<db::Migration> initial(1, BuiltIn().front());
  ASSERT_EQ(Migrate(env_file_, {}, &initial).status, kOK);
  const std::string migrated = Catalog();
  ASSERT_TRUE(Sql("DROP SCHEMA public CASCADE; CREATE SCHEMA public;"));

  // What a deployment of before has: the schema file applied, then content.
  ASSERT_TRUE(Sql(SchemaFileOfBefore()));
  ASSERT_TRUE(Sql(R"(
    INSERT INTO article (url, title, publish_time, text, is_active)
      VALUES ('first', 'First', '2026-01-02 03:04:05+00', '<p>one</p>', true),
             ('second', 'Second', '2026-02-03 04:05:06+00', '<p>two</p>', false);
    INSERT INTO tag (tag, url) VALUES ('Notes', 'notes');
    INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1), (2, 1);
    INSERT INTO article_source (article_id, markdown) VALUES (1, 'one');
    INSERT INTO "user" (username, password) VALUES ('author', 'hash');
    INSERT INTO token_revocation (username, token_exp, expires_at) VALUES ('author', 1, now());)"));
  const std::string before = Catalog();
  EXPECT_EQ(before, migrated) << "the fixture is not the schema 0001 stands for";
  const char* kContent = R"(
    SELECT format('%s | %s | %s | %s | %s | %s',
      (SELECT string_agg(id || ' ' || url || ' ' || updated_at, ', ' ORDER BY id) FROM article),
      (SELECT string_agg(tag_id || '-' || article_id, ', ' ORDER BY article_id) FROM article_tag),
      (SELECT string_agg(markdown, ', ') FROM article_source),
      (SELECT string_agg(username || ' ' || created_at, ', ') FROM "user"),
      (SELECT count(*) FROM token_revocation), (SELECT count(*) FROM tag)))";
  const std::string content = Scalar(kContent);

  const Outcome taken_over = Migrate(env_file_, {}, &initial);
  ASSERT_EQ(taken_over.status, kOK) << taken_over.err;
  EXPECT_EQ(taken_over.out, "applied 0001_initial\ndatabase schema is at 1\n");
  EXPECT_EQ(Catalog(), before);
  EXPECT_EQ(Scalar(kContent), content);
  EXPECT_EQ(Scalar("SELECT string_agg(version || ' ' || name, ', ') FROM schema_migrations"),
            "1 initial");
  // The identities go on from the rows there are.
  ASSERT_TRUE(
      Sql("INSERT INTO article (url, title, publish_time, text) VALUES ('third', 'T', "
          "now(), '')"));
  EXPECT_EQ(Scalar("SELECT max(id)::text FROM article"), "3");
}

TEST_F(MigrateTest, StatusListsEachMigrationAppliedOrPending) {
  const std::vector<db::Migration> built_in = BuiltIn();
  auto migrations = built_in;
  migrations.push_back(Next(built_in, "later", "CREATE TABLE later (id int);"));
  const Outcome none = Migrate(env_file_, {"-status"}, &migrations);
  ASSERT_EQ(none.status, kOK) << none.err;
  std::string pending;
  for (const auto& migration : migrations) pending += FileName(migration) + "  pending\n";
  EXPECT_EQ(none.out, pending + std::to_string(migrations.size()) + " pending\n");

  ASSERT_EQ(Migrate(), kOK);
  const Outcome one = Migrate(env_file_, {"--status"}, &migrations);
  ASSERT_EQ(one.status, kOK) << one.err;
  std::string applied;
  for (const auto& migration : built_in) {
    applied += FileName(migration) + "  applied [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} UTC\n";
  }
  EXPECT_THAT(one.out, ::testing::MatchesRegex(applied + FileName(migrations.back()) +
                                               "  pending\n1 pending\n"));

  // What a newer tool applied shows as such in the built-in list.
  ASSERT_EQ(Migrate(env_file_, {}, &migrations).status, kOK);
  const Outcome newer = Migrate(env_file_, {"-status"});
  ASSERT_EQ(newer.status, kOK) << newer.err;
  EXPECT_THAT(newer.out, ::testing::HasSubstr("UTC, unknown to this tool\n0 pending\n"));
  EXPECT_THAT(newer.out, ::testing::StartsWith("0001_initial  applied "));
}

TEST_F(MigrateTest, AFailingMigrationIsReportedLeavesNothingAndIsRetried) {
  const std::vector<db::Migration> built_in = BuiltIn();
  auto migrations = built_in;
  migrations.push_back(Next(built_in, "broken", "CREATE TABLE half (id int); SELECT 1/0;"));
  const std::string broken = FileName(migrations.back());
  const Outcome failed = Migrate(env_file_, {}, &migrations);
  EXPECT_EQ(failed.status, kFailed);
  EXPECT_EQ(failed.out, AppliedLines(built_in));
  EXPECT_THAT(failed.err, ::testing::StartsWith("velmora-admin: migration " + broken + ": run: "));
  EXPECT_THAT(failed.err, ::testing::HasSubstr("division by zero"));
  EXPECT_EQ(Scalar("SELECT string_agg(version::text, ', ') FROM schema_migrations"),
            Versions(built_in));
  EXPECT_EQ(Scalar("SELECT (to_regclass('half') IS NULL)::text"), "true");

  migrations.back().sql = "CREATE TABLE half (id int);";
  const Outcome retried = Migrate(env_file_, {}, &migrations);
  ASSERT_EQ(retried.status, kOK) << retried.err;
  EXPECT_EQ(retried.out, "applied " + broken + "\n" + SchemaAt(migrations));
}

TEST_F(MigrateTest, TwoMigrateProcessesAtOnceBothSucceedAndApplyEachMigrationOnce) {
  using testing_support::ChildProcess;
  const std::vector<std::string> argv = {(testing_support::BinDir() / "velmora-admin").string(),
                                         "-config", env_file_, "migrate"};
  std::vector<std::unique_ptr<ChildProcess>> runs;
  for (int i = 0; i < 2; ++i) runs.push_back(std::make_unique<ChildProcess>(argv, dir_));
  std::string outputs;
  for (auto& run : runs) {
    EXPECT_EQ(run->Wait(std::chrono::seconds(60)), kOK) << run->Stderr();
    outputs += run->Stdout();
  }
  // Each migration takes the lock in its own transaction, so the two runs may
  // share the list between them: every migration is applied by one of them,
  // exactly once.
  for (const auto& migration : BuiltIn()) {
    const std::string line = "applied " + FileName(migration) + "\n";
    EXPECT_NE(outputs.find(line), std::string::npos) << line << outputs;
    EXPECT_EQ(outputs.find(line), outputs.rfind(line)) << line << outputs;
  }
  EXPECT_EQ(Scalar("SELECT string_agg(version::text, ', ') FROM schema_migrations"),
            Versions(BuiltIn()));
}

}  // namespace
}  // namespace admin_cli
