// Several instances over one database: what the administration changes
// through one instance leaves the caches of all of them, an instance that
// lost its listening connection drops its whole cache, and with
// CACHE_PURGE_ON_WRITE a write drops every cached page everywhere.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using testing_support::DeploymentOptions;
using testing_support::VelmoraServer;
namespace json = boost::json;

// Entries that never expire within a test: whatever changes on a page was
// dropped, not expired.
const std::map<std::string, std::string> kLongLived = {{"CACHE_DEFAULT_EXPIRATION", "1h"}};

Fields ArticleForm(const std::string& title, const std::string& url) {
  return {{"title", title},         {"image", "/images/cover.svg"}, {"url", url},
          {"text", "<p>Т</p>"},     {"preview_text", ""},           {"meta_keywords", ""},
          {"meta_description", ""}, {"is_active", "true"},          {"publish_time", "2024-05-06"}};
}

// The article title a public page shows: the article's own page, or the
// first preview of a list.
std::string ShownTitle(int port, const std::string& target) {
  const auto response = testing_support::Get(port, target);
  if (response.status != 200) return "status " + std::to_string(response.status);
  const json::value bindings = Bindings(response);
  if (const auto* article = bindings.as_object().if_contains("article")) {
    return std::string(article->at("Title").as_string());
  }
  const auto& previews = bindings.at("articles").as_array();
  return previews.empty() ? "no articles" : std::string(previews[0].at("Title").as_string());
}

// How long `target` on `port` took to show `want`, asked every few
// milliseconds within `bound`; nothing when it never did.
std::optional<std::chrono::milliseconds> TimeUntilShown(int port, const std::string& target,
                                                        const std::string& want,
                                                        std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  if (!logger::test_support::WaitUntil([&] { return ShownTitle(port, target) == want; }, bound)) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

class ClusterTest : public AdminTest {
 protected:
  // The fixture's server is instance 1; two more over the same database.
  void StartCluster(std::map<std::string, std::string> settings) {
    StartServer(settings);
    SignIn();
    for (int i = 0; i < 2; ++i) {
      DeploymentOptions options{testing_support::DefaultSettings(testing_support::FreePort())};
      for (const auto& [key, value] : settings) options.settings[key] = value;
      options.templates = BindingTemplates();
      others_.push_back(std::make_unique<VelmoraServer>(options));
      ASSERT_TRUE(others_.back()->Start()) << others_.back()->Process().Stderr();
    }
  }
  std::vector<int> AllPorts() const { return {Port(), others_[0]->Port(), others_[1]->Port()}; }

  void SeedArticle(const std::string& url, const std::string& title) {
    db_.Exec("INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES ('" +
             url + "', '" + title +
             "', '2024-03-05 10:00:00+00', '<p>Т</p>', true, '/images/old.svg')");
  }

  std::vector<std::unique_ptr<VelmoraServer>> others_;
};

TEST_F(ClusterTest, AnEditOrDeletionThroughOneInstanceReachesTheOthersWithinASecond) {
  StartCluster(kLongLived);
  SeedArticle("shared", "Первая");
  for (const int port : AllPorts()) ASSERT_EQ(ShownTitle(port, "/article/shared"), "Первая");
  // Cached everywhere: a change behind the servers' backs shows nowhere.
  db_.Exec("UPDATE article SET title = 'Из базы' WHERE url = 'shared'");
  for (const int port : AllPorts()) ASSERT_EQ(ShownTitle(port, "/article/shared"), "Первая");

  ASSERT_EQ(Post("/admin/article/edit/1", ArticleForm("Вторая", "shared")).status, 302);
  EXPECT_EQ(ShownTitle(Port(), "/article/shared"), "Вторая") << "the instance that wrote";
  for (const auto& other : others_) {
    const auto took =
        TimeUntilShown(other->Port(), "/article/shared", "Вторая", std::chrono::seconds(1));
    ASSERT_TRUE(took) << "instance on port " << other->Port() << " still shows the old article";
    std::cout << "the edit reached the instance on port " << other->Port() << " in "
              << took->count() << " ms\n";
  }

  ASSERT_EQ(Post("/admin/article/delete/1", {}).status, 302);
  for (const auto& other : others_) {
    EXPECT_TRUE(
        TimeUntilShown(other->Port(), "/article/shared", "status 404", std::chrono::seconds(1)))
        << "instance on port " << other->Port() << " still shows the deleted article";
  }
}

TEST_F(ClusterTest, ATagEditDropsEveryPageOfTheTagOnTheOtherInstances) {
  auto settings = kLongLived;
  settings["PAGE_SIZE"] = "1";
  StartCluster(settings);
  SeedArticle("one", "Первая");
  SeedArticle("two", "Вторая");
  db_.Exec("INSERT INTO tag (tag, url) VALUES ('Старый', 'kept')");
  db_.Exec("INSERT INTO article_tag SELECT id, 1 FROM article");
  const auto description = [](int port) {
    const auto response = testing_support::Get(port, "/tag/kept?page=2");
    if (response.status != 200) return "status " + std::to_string(response.status);
    return std::string(Bindings(response).at("headDescription").as_string());
  };
  const std::string before = description(others_[0]->Port());
  ASSERT_THAT(before, ::testing::HasSubstr("Старый"));
  ASSERT_EQ(description(others_[1]->Port()), before);

  ASSERT_EQ(Post("/admin/tag/edit/1", {{"tag", "Новый"}, {"url", "kept"}}).status, 302);
  for (const auto& other : others_) {
    logger::test_support::WaitUntil(
        [&] { return description(other->Port()).find("Новый") != std::string::npos; },
        std::chrono::seconds(1));
    EXPECT_THAT(description(other->Port()), ::testing::HasSubstr("Новый"))
        << "page 2 of the tag on port " << other->Port();
  }
}

TEST_F(ClusterTest, ANewArticleShowsOnlyOnceTheListExpiresUnlessEveryWritePurges) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::string main_page_after;
  };
  const std::vector<Case> cases = {
      {kLongLived, "Старая"},
      {{{"CACHE_DEFAULT_EXPIRATION", "1h"}, {"CACHE_PURGE_ON_WRITE", "true"}}, "Свежая"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.main_page_after);
    others_.clear();
    AdminTest::SetUp();  // an empty database again
    StartCluster(c.settings);
    SeedArticle("old", "Старая");
    for (const int port : AllPorts()) ASSERT_EQ(ShownTitle(port, "/"), "Старая");

    ASSERT_EQ(Post("/admin/article/add", ArticleForm("Свежая", "fresh")).status, 302);
    EXPECT_EQ(ShownTitle(Port(), "/"), c.main_page_after) << "the instance that wrote";
    for (const auto& other : others_) {
      // Where the page should not change, the whole second passes first.
      TimeUntilShown(other->Port(), "/", c.main_page_after, std::chrono::seconds(1));
      EXPECT_EQ(ShownTitle(other->Port(), "/"), c.main_page_after) << other->Port();
    }
  }
}

// "2027-01-05T10:00:03", the editor's date and time of `at` in UTC.
std::string EditorTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return text;
}

TEST_F(ClusterTest, AScheduledArticleAppearsOnEveryInstanceWithinASecondOfItsTime) {
  db_.Exec("INSERT INTO site_setting (name, value) VALUES ('scheduling', 'on')");
  StartCluster(kLongLived);
  SeedArticle("old", "Старая");
  for (const int port : AllPorts()) ASSERT_EQ(ShownTitle(port, "/"), "Старая");

  // Whole seconds, as the editor sends them; far enough ahead to look first.
  const auto due = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
                   std::chrono::seconds(4);
  auto form = ArticleForm("Запланированная", "planned");
  form.back().second = EditorTime(due);
  ASSERT_EQ(Post("/admin/article/add", form).status, 302);
  for (const int port : AllPorts()) {
    EXPECT_EQ(ShownTitle(port, "/"), "Старая") << "before its time, port " << port;
    EXPECT_EQ(ShownTitle(port, "/article/planned"), "status 404") << port;
  }
  ASSERT_LT(std::chrono::system_clock::now(), due) << "the checks took past the article's time";

  std::this_thread::sleep_until(due);
  for (const int port : AllPorts()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        due + std::chrono::seconds(1) - std::chrono::system_clock::now());
    const auto took =
        TimeUntilShown(port, "/", "Запланированная", std::max(left, std::chrono::milliseconds(0)));
    ASSERT_TRUE(took) << "the instance on port " << port
                      << " does not show the article a second after its time";
    std::cout << "the scheduled article showed on port " << port << " "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now() - due)
                     .count()
              << " ms after its time\n";
    EXPECT_EQ(ShownTitle(port, "/article/planned"), "Запланированная") << port;
  }
}

// Readers of the main page on every instance while one instance edits the
// article it shows first, in bursts: a reader whose build began before an
// edit committed must not store its page after the deletion that edit sent.
TEST_F(ClusterTest, UnderReadersOnEveryInstanceNoneIsStaleASecondAfterABurstOfEdits) {
  auto settings = kLongLived;
  settings["CACHE_PURGE_ON_WRITE"] = "true";
  StartCluster(settings);
  // Enough previews that building the main page takes a while.
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active, image) SELECT 'a' || n, "
      "'Статья ' || n, timestamptz '2023-01-01' + n * interval '1 hour', '<p>Т</p>', true, "
      "'/images/old.svg' FROM generate_series(1, 1000) AS n");
  for (const int port : AllPorts()) ASSERT_EQ(ShownTitle(port, "/"), "Статья 1000");

  std::atomic<bool> reading = true;
  std::atomic<int> failed_reads = 0;
  std::vector<std::jthread> readers;
  for (const int port : AllPorts()) {
    for (int i = 0; i < 3; ++i) {
      readers.emplace_back([&, port] {
        while (reading) {
          if (testing_support::Get(port, "/").status != 200) ++failed_reads;
        }
      });
    }
  }
  constexpr int kRounds = 20;
  constexpr int kEditsPerRound = 5;
  int stale_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::string title;
    for (int edit = 0; edit < kEditsPerRound; ++edit) {
      title = "Правка " + std::to_string(round) + "." + std::to_string(edit);
      ASSERT_EQ(Post("/admin/article/edit/1", ArticleForm(title, "a1")).status, 302);
    }
    const auto last_edit = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(last_edit + std::chrono::seconds(1));
    bool stale = false;
    for (const int port : AllPorts()) {
      const std::string shown = ShownTitle(port, "/");
      if (shown != title) {
        stale = true;
        ADD_FAILURE() << "round " << round << ": the instance on port " << port << " shows \""
                      << shown << "\" a second after \"" << title << "\"";
      }
    }
    stale_rounds += stale;
  }
  reading = false;
  readers.clear();
  EXPECT_EQ(stale_rounds, 0) << "of " << kRounds << " rounds";
  EXPECT_EQ(failed_reads.load(), 0);
}

// The PostgreSQL function that an instance's announcements run, made to
// refuse every call for the life of this object: the server's connections
// find this one first.
class RefusedNotifications {
 public:
  explicit RefusedNotifications(testing_support::TestDatabase& db) : db_(db) {
    db_.Exec(
        "CREATE FUNCTION public.pg_notify(text, text) RETURNS void LANGUAGE plpgsql AS "
        "$$ BEGIN RAISE EXCEPTION 'notifications are off'; END $$");
    db_.Exec("ALTER ROLE CURRENT_USER SET search_path = public, pg_catalog");
  }
  ~RefusedNotifications() {
    db_.Exec("ALTER ROLE CURRENT_USER RESET search_path");
    db_.Exec("DROP FUNCTION public.pg_notify(text, text)");
  }
  RefusedNotifications(const RefusedNotifications&) = delete;
  RefusedNotifications& operator=(const RefusedNotifications&) = delete;

 private:
  testing_support::TestDatabase& db_;
};

TEST_F(ClusterTest, AnArticleWriteAnnouncesAsTheLastStatementOfItsTransaction) {
  StartServer(kLongLived);
  SignIn();
  SeedArticle("before", "Первая");
  {
    StatementLog log(db_);
    ASSERT_EQ(Post("/admin/article/edit/1", ArticleForm("Вторая", "after")).status, 302);
    const auto statements = log.Since();
    const std::string texts = Texts(statements);
    // PostgreSQL delivers it when the write commits, and never without it.
    const auto update = texts.find("UPDATE article");
    const auto announce = texts.find("SELECT pg_notify");
    const auto commit = texts.find("\nCOMMIT\n");
    ASSERT_NE(announce, std::string::npos) << texts;
    EXPECT_LT(update, announce) << texts;
    EXPECT_LT(announce, commit) << texts;
    const auto announcement = std::find_if(statements.begin(), statements.end(), [](auto& s) {
      return s.text.starts_with("SELECT pg_notify");
    });
    const auto next = std::next(announcement);
    ASSERT_NE(next, statements.end());
    EXPECT_EQ(next->text, "COMMIT") << "the last statement before the commit";
    EXPECT_EQ(next->pid, announcement->pid) << "on the transaction's connection";
    EXPECT_THAT(announcement->parameters, ::testing::HasSubstr("velmora_cache"));
    EXPECT_THAT(announcement->parameters, ::testing::HasSubstr("articlerubefore"));
  }
  {
    // A write that fails announces nothing: here its link to a tag that
    // does not exist fails inside the transaction.
    StatementLog log(db_);
    auto no_such_tag = ArticleForm("Третья", "after");
    no_such_tag.emplace_back("tag", "999999");
    ASSERT_EQ(Post("/admin/article/edit/1", no_such_tag).status, 500);
    EXPECT_THAT(Texts(log.Since()), ::testing::Not(::testing::HasSubstr("pg_notify")));
  }
}

TEST_F(ClusterTest, AnArticleWriteWhoseAnnouncementFailsIsRolledBackEverywhere) {
  StartCluster(kLongLived);
  SeedArticle("kept", "Первая");
  for (const int port : AllPorts()) ASSERT_EQ(ShownTitle(port, "/article/kept"), "Первая");
  const RefusedNotifications refused(db_);
  server_.reset();
  StartServer(kLongLived);  // connections that find the refusing function
  SignIn();
  ASSERT_EQ(ShownTitle(Port(), "/article/kept"), "Первая");

  EXPECT_EQ(Post("/admin/article/edit/1", ArticleForm("Вторая", "kept")).status, 500)
      << "no instance could have heard of it";
  EXPECT_EQ(db_.Scalar("SELECT title FROM article WHERE id = 1"), "Первая");
  for (const int port : AllPorts()) EXPECT_EQ(ShownTitle(port, "/article/kept"), "Первая");
  const auto errors = AwaitLoggedMessages(1);
  ASSERT_EQ(errors.size(), 1u) << Logs();
  EXPECT_THAT(errors[0], ::testing::HasSubstr("announce cache deletion"));
  EXPECT_THAT(errors[0], ::testing::HasSubstr("notifications are off"));
}

TEST_F(ClusterTest, ATagWriteWhoseAnnouncementFailedIsAnnouncedOnceNotificationsWorkAgain) {
  db_.Exec("INSERT INTO tag (tag, url) VALUES ('Старый', 'kept')");
  SeedArticle("one", "Первая");
  db_.Exec("INSERT INTO article_tag SELECT id, 1 FROM article");
  std::optional<RefusedNotifications> refused(std::in_place, db_);
  StartCluster(kLongLived);
  const auto description = [](int port) {
    const auto response = testing_support::Get(port, "/tag/kept");
    if (response.status != 200) return "status " + std::to_string(response.status);
    return std::string(Bindings(response).at("headDescription").as_string());
  };
  for (const int port : AllPorts()) ASSERT_THAT(description(port), ::testing::HasSubstr("Старый"));

  ASSERT_EQ(Post("/admin/tag/edit/1", {{"tag", "Новый"}, {"url", "kept"}}).status, 302)
      << "the tag was stored: the author is told it was";
  EXPECT_THAT(description(Port()), ::testing::HasSubstr("Новый")) << "dropped here at once";
  const auto errors = AwaitLoggedMessages(1);
  ASSERT_EQ(errors.size(), 1u) << Logs();
  EXPECT_THAT(errors[0], ::testing::HasSubstr("announce cache deletion"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few sends refused
  for (const auto& other : others_) {
    EXPECT_THAT(description(other->Port()), ::testing::HasSubstr("Старый"))
        << "heard while notifications were off";
  }

  refused.reset();
  for (const auto& other : others_) {
    const auto start = std::chrono::steady_clock::now();
    while (description(other->Port()).find("Новый") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_THAT(description(other->Port()), ::testing::HasSubstr("Новый"))
        << "the instance on port " << other->Port() << " never heard of the edit";
  }
}

// The backend of the instances' listening connections.
std::vector<std::string> ListeningBackends(testing_support::TestDatabase& db) {
  std::vector<std::string> pids;
  for (const auto& row :
       db.Query("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                "query LIKE 'LISTEN %' ORDER BY pid")) {
    pids.push_back(row[0]);
  }
  return pids;
}

TEST_F(ClusterTest, AnInstanceWhoseListeningConnectionBrokeDropsItsWholeCache) {
  StartServer(kLongLived);
  SeedArticle("kept", "Первая");
  ASSERT_EQ(ShownTitle(Port(), "/"), "Первая");
  ASSERT_EQ(ShownTitle(Port(), "/article/kept"), "Первая");
  db_.Exec("UPDATE article SET title = 'Из базы' WHERE url = 'kept'");
  ASSERT_EQ(ShownTitle(Port(), "/article/kept"), "Первая");

  const auto listening = ListeningBackends(db_);
  ASSERT_EQ(listening.size(), 1u);
  db_.Exec("SELECT pg_terminate_backend(" + listening[0] + ")");
  // Whatever was announced while none listened is lost: the pages go.
  EXPECT_TRUE(TimeUntilShown(Port(), "/article/kept", "Из базы", std::chrono::seconds(5)));
  EXPECT_EQ(ShownTitle(Port(), "/"), "Из базы");
  const auto again = ListeningBackends(db_);
  ASSERT_EQ(again.size(), 1u) << "listens again";
  EXPECT_NE(again[0], listening[0]);
}

}  // namespace
}  // namespace admin_e2e
