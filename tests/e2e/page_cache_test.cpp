// The page cache seen from outside: what reaches PostgreSQL (its statement
// log) for hits, misses, expiry and failures.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common/logger/test_support.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using boost::json::object;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Statement lines joined, for failure messages.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// Starts every test from a reset database with an active article, its tag and an inactive draft.
// Tests start the server themselves, because their settings differ. The statement log is the
// measure of the cache: a request that sends no statement was answered without the database. The
// order of the members matters: log_ is built from db_, and server_, declared last, is destroyed
// first.
class PageCacheTest : public ::testing::Test {
 protected:
  // One page of each cached kind: main list, tag and article. SetUp inserts the rows that let them
  // answer 200.
  static constexpr const char* kPages[] = {"/", "/tag/go", "/article/post"};

  void SetUp() override {
    db_.Reset();
    const auto article = InsertArticle(db_, ArticleRow("post", "Original", "2024-01-01"));
    LinkTag(db_, article, InsertTag(db_, "Go", "go"));
    ArticleRow draft("draft", "Draft", "2024-01-02");
    draft.is_active = false;
    InsertArticle(db_, draft);
  }

  void StartServer(std::map<std::string, std::string> settings) {
    // The assignment destroys the server of an earlier call before Start runs on the new one, so a
    // test may call this repeatedly and begins with an empty cache each time.
    server_ = std::make_unique<VelmoraServer>(Deployment(std::move(settings)));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  // GETs `target` and returns the statements the request sent to the database.
  std::vector<std::string> Statements(const std::string& target, int status = 200,
                                      object* bindings = nullptr) {
    log_.Since();  // what came before this request
    const auto response = Get(server_->Port(), target);
    EXPECT_EQ(response.status, status) << target << ": " << response.body;
    if (bindings != nullptr) *bindings = PageBindings(response);
    std::vector<std::string> texts;
    // Parameters are dropped here; these tests care whether statements were sent, not with which
    // values.
    for (const auto& statement : log_.Since()) texts.push_back(statement.text);
    return texts;
  }

  TestDatabase db_;
  StatementLog log_{db_};
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(PageCacheTest, HitsReachNoDatabaseAndServeTheFirstMissesBindings) {
  StartServer(DefaultSettings(FreePort()));
  std::map<std::string, object> first;
  for (const char* page : kPages) {
    EXPECT_THAT(Statements(page, 200, &first[page]), Not(IsEmpty())) << page;
  }
  // Changes the rows without telling the server. A page read again would show 'Changed', so
  // bindings equal to the first ones must have come from the cache.
  db_.Exec("UPDATE article SET title = 'Changed'");
  db_.Exec("UPDATE tag SET tag = 'Changed'");
  for (const char* page : kPages) {
    object again;
    const auto statements = Statements(page, 200, &again);
    EXPECT_THAT(statements, IsEmpty()) << page << "\n" << Joined(statements);
    EXPECT_EQ(again, first[page]) << page;
  }
  // The key holds the route value, not the route's letters.
  EXPECT_THAT(Statements("/ARTICLE/post/"), IsEmpty());

  // Not-found answers are not cached: each costs exactly its one lookup.
  for (const char* missing : {"/article/draft", "/article/nope", "/tag/nope"}) {
    // The second round is the telling one: had the 404 been stored, it would send nothing and the
    // size would be 0 instead of 1.
    for (int round = 0; round < 2; ++round) {
      const auto statements = Statements(missing, 404);
      EXPECT_THAT(statements, SizeIs(1)) << missing << "\n" << Joined(statements);
    }
  }
}

TEST_F(PageCacheTest, EntriesExpireAfterTheDefaultLifetime) {
  auto settings = DefaultSettings(FreePort());
  settings["CACHE_DEFAULT_EXPIRATION"] = "1s";
  StartServer(settings);
  object bindings;
  EXPECT_THAT(Statements("/article/post"), Not(IsEmpty()));
  EXPECT_THAT(Statements("/article/post", 200, &bindings), IsEmpty());
  EXPECT_EQ(Text(bindings.at("article").at("Title")), "Original");

  db_.Exec("UPDATE article SET title = 'Changed'");
  // Hits until the entry expires; then the page is read again. Only the
  // article's own read counts: another session's statement (the server's
  // listening connection, say) may land in a hit's window.
  const auto reads_article = [](const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
      return text.find("FROM article WHERE url = $1") != std::string::npos;
    });
  };
  std::vector<std::string> sent;
  bool hit_served_the_entry = true;
  const bool expired = logger::test_support::WaitUntil([&] {
    sent = Statements("/article/post", 200, &bindings);
    if (reads_article(sent)) return true;
    hit_served_the_entry = Text(bindings.at("article").at("Title")) == "Original";
    return !hit_served_the_entry;
  });
  ASSERT_TRUE(hit_served_the_entry) << "a hit serves the entry; it served "
                                    << Text(bindings.at("article").at("Title")) << ", sent:\n"
                                    << testing::PrintToString(sent);
  ASSERT_TRUE(expired) << "the entry never expired";
  EXPECT_EQ(Text(bindings.at("article").at("Title")), "Changed") << testing::PrintToString(sent);
  EXPECT_THAT(Statements("/article/post"), IsEmpty()) << "stored again";
}

TEST_F(PageCacheTest, WithoutADefaultLifetimeEveryRequestReadsTheDatabase) {
  // A missing setting and "0" must behave alike; each gets a server of its own.
  for (const bool absent : {true, false}) {
    auto settings = DefaultSettings(FreePort());
    if (absent) {
      settings.erase("CACHE_DEFAULT_EXPIRATION");
    } else {
      settings["CACHE_DEFAULT_EXPIRATION"] = "0";
    }
    StartServer(settings);
    for (const char* page : kPages) {
      // A first request would reach the database even with caching on, so it is the second round
      // that shows nothing was stored.
      for (int round = 0; round < 2; ++round) {
        EXPECT_THAT(Statements(page), Not(IsEmpty())) << page << (absent ? " absent" : " 0");
      }
    }
  }
}

TEST_F(PageCacheTest, AHundredConcurrentMissesOfOnePageSendItsStatementsOnce) {
  StartServer(DefaultSettings(FreePort()));
  // The article's read waits behind this lock, so every reader misses while
  // the first one builds.
  TestDatabase locker;
  locker.Exec("BEGIN");
  locker.Exec("LOCK TABLE article IN ACCESS EXCLUSIVE MODE");
  log_.Since();
  std::vector<int> statuses(100);
  {
    std::vector<std::jthread> readers;
    for (int& status : statuses) {
      readers.emplace_back([&] { status = Get(server_->Port(), "/article/post").status; });
    }
    const auto waiting = [&] {
      return db_.Scalar(
          "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
          "AND query LIKE '%FROM article%'");
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiting() == "0") {
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "no read reached the lock";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Time for the others to arrive; one that comes after the page was
    // stored finds it, so the count below holds however they are scheduled.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    locker.Exec("COMMIT");
  }
  for (const int status : statuses) EXPECT_EQ(status, 200);
  // The article, the used tags and the sidebar's previews: each once.
  std::map<std::string, int> sent;
  std::vector<std::string> texts;
  for (const auto& statement : log_.Since()) {
    if (statement.text == "COMMIT") continue;  // the lock's own end
    ++sent[statement.text];
    texts.push_back(statement.text);
  }
  EXPECT_THAT(sent, SizeIs(3)) << Joined(texts);
  for (const auto& [text, times] : sent) EXPECT_EQ(times, 1) << text;
}

// Renames a table for the life of the object, so a failing check cannot leave
// the schema broken for the next suite.
class RenamedTable {
 public:
  // Members are initialised in the order of their declaration, so table_ is ready when hidden_ is
  // built from it: "article" gives "article_hidden". The name goes into the SQL unquoted and must
  // be a plain identifier.
  RenamedTable(TestDatabase& db, std::string table)
      : db_(db), table_(std::move(table)), hidden_(table_ + "_hidden") {
    db_.Exec("ALTER TABLE " + table_ + " RENAME TO " + hidden_);
  }
  ~RenamedTable() { db_.Exec("ALTER TABLE " + hidden_ + " RENAME TO " + table_); }

 private:
  // Held by reference: the database object must outlive this one, whose destructor still uses it.
  TestDatabase& db_;
  std::string table_;
  std::string hidden_;
};

TEST_F(PageCacheTest, DatabaseFailureOnAMissIsLoggedOnceAndCachesNothing) {
  StartServer(DefaultSettings(FreePort()));
  const object internal_error{{"code", 500},
                              {"headTitle", SiteText("head_title")},
                              {"pageTitle", "Внутренняя ошибка"},
                              {"text", "Внутренняя ошибка сервера, идем исправлять..."}};
  {
    const RenamedTable renamed(db_, "article");
    std::size_t logged = 0;
    for (const char* page : kPages) {
      object bindings;
      Statements(page, 500, &bindings);
      EXPECT_EQ(bindings, internal_error) << page;
      const auto errors = ErrorRecords(server_->StdoutOnce(
          [&](const std::string& out) { return ErrorRecords(out).size() > logged; }));
      ASSERT_THAT(errors, SizeIs(logged + 1)) << page << ": one record per failed request";
      EXPECT_THAT(Text(errors.back().at("msg")), HasSubstr("article")) << page;
      logged = errors.size();
    }
  }
  for (const char* page : kPages) {
    EXPECT_THAT(Statements(page), Not(IsEmpty())) << page << " was not cached by the failure";
    EXPECT_THAT(Statements(page), IsEmpty()) << page << " is cached once it succeeds";
  }
}

TEST_F(PageCacheTest, ARenderingFailureKeepsTheStoredEntryAndLogsNothing) {
  auto templates = BindingsTemplates();
  // The template loads, so the server starts, but it fails while running: the unknown field is
  // reached inside the range. That needs at least one active article, which SetUp provides.
  templates["index.html"] = "{{ range .articles }}{{ .NoSuchField }}{{ end }}";
  server_ = std::make_unique<VelmoraServer>(Deployment(DefaultSettings(FreePort()), templates));
  ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();

  object bindings;
  // These bindings belong to the error page, whose template was left as it was; that is why they
  // can be read although index.html fails.
  EXPECT_THAT(Statements("/", 500, &bindings), Not(IsEmpty()));
  EXPECT_EQ(bindings.at("code"), 500);
  EXPECT_THAT(Statements("/", 500), IsEmpty()) << "the bindings were stored before rendering";
  EXPECT_EQ(server_->Process().Stdout(), "");
}

}  // namespace
}  // namespace e2e
