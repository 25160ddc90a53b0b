// velmora-admin migrate against fresh databases on the test cluster: the
// schema applies, applies again without change, and holds the constraints
// the blog relies on.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cmd/admin/commands.h"
#include "common/db/testing/pg_test_env.h"

namespace admin_cli {
namespace {

// Gives each test an empty database of its own and a .env file that points to it. The inherited
// connection db_ creates and drops that database, while fresh_ works inside it. The tests run the
// real command through Run, then look at the result with Catalog and Sql.
class MigrateTest : public db::pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this test
    // the lines below would go on without a working connection.
    if (HasFatalFailure()) return;
    // The process id keeps suites that run at the same time apart. Dropping the database first
    // clears one left by an earlier process with the same id, and FORCE ends connections still
    // open to it.
    dbname_ = "velmora_schema_check_" + std::to_string(::getpid());
    Admin("DROP DATABASE IF EXISTS " + dbname_ + " WITH (FORCE)");
    Admin("CREATE DATABASE " + dbname_);
    dir_ = std::filesystem::temp_directory_path() / ("velmora-admin-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    env_file_ = WriteEnv(settings_.password);
    // Without VELMORA_ROOT the schema is looked for two folders up, which fits a run in cmd/admin.
    const char* root = std::getenv("VELMORA_ROOT");
    schema_ = std::string(root != nullptr ? root : "../..") + "/db/schema.sql";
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

  int Migrate(const std::string& env_file, std::string* err_text = nullptr) {
    const char* args[] = {"-config", env_file.c_str(), "migrate", "--schema", schema_.c_str()};
    std::ostringstream out, err;
    const int status = admin_cli::Run(args, out, err);
    if (err_text != nullptr) *err_text = err.str();
    // Reads as an implication: when the status is kOK, the output has to start with the success
    // line; a failure is left for the caller to judge.
    EXPECT_TRUE(status != kOK || out.str().starts_with("schema applied: ")) << out.str();
    return status;
  }

  // Every column, constraint and index of the fresh database, as text.
  std::string Catalog() {
    // The items are sorted, so equal schemas give equal text and two calls can be compared as
    // strings. The coalesce calls matter because joining with a null gives null, and string_agg
    // would then leave out every column that has no default or length. A column's position is not
    // part of its item.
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
        SELECT indexdef FROM pg_indexes WHERE schemaname = 'public') catalog)")
                    .Scan(text);
    EXPECT_TRUE(read) << read.error().Message();
    return text;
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
  std::string schema_;
  std::shared_ptr<db::DB> fresh_;
};

TEST_F(MigrateTest, AppliesToAnEmptyDatabaseAndAgainWithoutChange) {
  ASSERT_EQ(Migrate(env_file_), kOK);
  const std::string first = Catalog();
  // The dot after each name fits the column items of Catalog, which are written as table.column.
  for (const char* table :
       {"article.", "tag.", "article_tag.", "user.", "token_revocation.", "article_source."}) {
    EXPECT_NE(first.find(table), std::string::npos) << table;
  }
  // This row tells a repeated run that leaves the data alone from one that drops and makes the
  // tables again: both would give the same catalog, but only the first keeps the count at 1.
  ASSERT_TRUE(Sql("INSERT INTO tag (tag, url) VALUES ('Kept', 'kept')"));
  ASSERT_EQ(Migrate(env_file_), kOK);
  EXPECT_EQ(Catalog(), first);
  std::int64_t tags = 0;
  ASSERT_TRUE(Fresh()
                  .QueryRowContext(context::Context::Background(), "SELECT count(*) FROM tag")
                  .Scan(tags));
  EXPECT_EQ(tags, 1);
}

TEST_F(MigrateTest, ADatabaseFromBeforeTheRevocationTableGetsItAndKeepsItsRows) {
  ASSERT_EQ(Migrate(env_file_), kOK);
  // Taken before the table is dropped, as the state that the next migration has to restore.
  const std::string current = Catalog();
  // An older database: the same schema without the table, with rows in use.
  ASSERT_TRUE(Sql(R"(
    DROP TABLE token_revocation;
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), 'x');
    INSERT INTO tag (tag, url) VALUES ('T', 't');
    INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
    INSERT INTO "user" (username, password) VALUES ('admin', 'hash'))"));
  // The name must be gone from columns, constraints and indexes alike, or the comparison below
  // would prove nothing about the table being made again.
  ASSERT_EQ(Catalog().find("token_revocation"), std::string::npos);

  // The first run adds the missing table; the second shows that the repaired database is then left
  // as it is.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Migrate(env_file_), kOK) << run;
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
  // Shows that the restored table takes a row, beyond having the right catalog text.
  EXPECT_TRUE(
      Sql("INSERT INTO token_revocation (username, token_exp, expires_at) VALUES "
          "('admin', 1, now())"));
}

TEST_F(MigrateTest, ADatabaseFromBeforeMarkdownGetsTheSourceTableAndKeepsItsArticles) {
  ASSERT_EQ(Migrate(env_file_), kOK);
  const std::string current = Catalog();
  // In the new database these rows get the ids 1 and 2, which the statements further down use as
  // plain numbers.
  ASSERT_TRUE(Sql(R"(
    DROP TABLE article_source;
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), '<p>a</p>');
    INSERT INTO article (url, title, publish_time, text) VALUES ('b', 'B', now(), '<p>b</p>'))"));
  ASSERT_EQ(Catalog().find("article_source"), std::string::npos);

  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(Migrate(env_file_), kOK) << run;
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
  // Each refusal tests one rule: article 1 already has a source, article 9 does not exist, and
  // article 2 exists without a source, so there only the missing markdown can be the reason.
  EXPECT_FALSE(Sql("INSERT INTO article_source (article_id, markdown) VALUES (1, 'again')"));
  EXPECT_FALSE(Sql("INSERT INTO article_source (article_id, markdown) VALUES (9, 'none')"));
  EXPECT_FALSE(Sql("INSERT INTO article_source (article_id) VALUES (2)"));
  ASSERT_TRUE(Sql("DELETE FROM article WHERE id = 1"));
  // Starts at -1, so a count that was never read cannot pass for the expected 0.
  std::int64_t sources = -1;
  ASSERT_TRUE(
      Fresh()
          .QueryRowContext(context::Context::Background(), "SELECT count(*) FROM article_source")
          .Scan(sources));
  EXPECT_EQ(sources, 0);
}

TEST_F(MigrateTest, SchemaHoldsTheBlogsRules) {
  ASSERT_EQ(Migrate(env_file_), kOK);
  // These rows are what the refused statements below collide with: the url a, the tag url t, the
  // account admin and the link from article 1 to tag 1.
  ASSERT_TRUE(Sql(R"(
    INSERT INTO article (url, title, publish_time, text) VALUES ('a', 'A', now(), 'x');
    INSERT INTO tag (tag, url) VALUES ('T', 't');
    INSERT INTO article_tag (article_id, tag_id) VALUES (1, 1);
    INSERT INTO "user" (username, password) VALUES ('admin', 'hash'))"));
  // Every statement breaks just the rule its name gives and is otherwise valid. The link to no
  // article, for example, uses the existing tag 1, and the long title has 256 characters, one over
  // the limit, with an unused url.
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
  // Each statement is a script of its own, so one refusal undoes nothing else and does not affect
  // the next.
  for (const auto& [name, sql] : refused) EXPECT_FALSE(Sql(sql)) << name;
  // The letter takes two bytes in UTF-8, so this title is 510 bytes long; accepting it shows that
  // the limit counts characters and not bytes.
  EXPECT_TRUE(
      Sql("INSERT INTO article (url, title, publish_time, text) VALUES ('e', "
          "repeat('я', 255), now(), '')"))
      << "255 characters fit";

  // The account was inserted without naming either timestamp, so a count of 1 shows that the
  // schema fills both. It also shows that the refused second account left no row.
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
  std::string err;
  // Everything but the password is right, and the schema path is given, so the command gets as far
  // as opening the database. It has to fail there, before the schema is applied.
  EXPECT_EQ(Migrate(WriteEnv("wrong-password"), &err), kFailed);
  EXPECT_NE(err.find("DB ping error: "), std::string::npos) << err;
}

}  // namespace
}  // namespace admin_cli
