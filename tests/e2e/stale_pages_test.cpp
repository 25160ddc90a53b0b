// Public pages while the database is gone: with CACHE_SERVE_STALE_ON_ERROR
// a page dropped from the cache lately answers with its last rendering; off,
// it fails as any page that cannot be built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"
#include "tests/support/held_relay.h"

namespace admin_e2e {
namespace {

using testing_support::HeldRelay;

const std::vector<std::string> kPages = {"/", "/tag/go", "/article/post"};

Fields ArticleForm(const std::string& title) {
  return {{"title", title},
          {"image", "/images/cover.svg"},
          {"url", "post"},
          {"text", "<p>Т</p>"},
          {"preview_text", ""},
          {"meta_keywords", ""},
          {"meta_description", ""},
          {"is_active", "true"},
          {"publish_time", "2024-05-06"},
          {"tags", "1"}};
}

class StalePagesTest : public AdminTest {
 protected:
  // The server reaches the database through `database_`, which can stop it.
  void Start(bool serve_stale) {
    database_.Open();
    std::map<std::string, std::string> settings = {
        {"CACHE_DEFAULT_EXPIRATION", "1h"},
        {"CACHE_PURGE_ON_WRITE", "true"},
        {"DB_HOST", "127.0.0.1"},
        {"DB_PORT", std::to_string(database_.Port())},
    };
    if (serve_stale) settings["CACHE_SERVE_STALE_ON_ERROR"] = "true";
    StartServer(settings);
    SignIn();
    db_.Exec("INSERT INTO tag (tag, url) VALUES ('Go', 'go')");
    db_.Exec(
        "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES ('post', "
        "'Первая', '2024-03-05 10:00:00+00', '<p>Т</p>', true, '/images/old.svg')");
    db_.Exec("INSERT INTO article_tag VALUES (1, 1)");
  }

  HeldRelay database_{std::stoi(testing_support::RequiredEnv("VELMORA_TEST_PG_PORT"))};
};

TEST_F(StalePagesTest, PagesReadBeforeASaveAnswerWithTheirLastContentWhileTheDatabaseIsStopped) {
  Start(true);
  std::map<std::string, std::string> before;
  for (const auto& page : kPages) {
    const auto read = Get(page);
    ASSERT_EQ(read.status, 200) << page;
    before[page] = read.body;
  }
  ASSERT_EQ(Post("/admin/article/edit/1", ArticleForm("Вторая")).status, 302);
  database_.Cut();

  for (const auto& page : kPages) {
    const auto stale = Get(page);
    EXPECT_EQ(stale.status, 200) << page << ": " << stale.body;
    EXPECT_EQ(stale.body, before[page]) << page;
    EXPECT_EQ(stale.Header("Cache-Control"), "max-age=0, stale-if-error=86400") << page;
    const auto age = stale.Header("Age");
    ASSERT_TRUE(age.has_value()) << page;
    EXPECT_THAT(*age, ::testing::MatchesRegex("[0-9]+")) << page;
  }
  EXPECT_EQ(Get("/article/never-read").status, 500) << "a page never built has no copy";

  database_.Open();
  // The pool waits out its reconnect pause before it tries the database
  // again; until then the stale copy still answers.
  HttpResponse fresh;
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] {
        fresh = Get("/article/post");
        return fresh.status == 200 && fresh.body.find("Вторая") != std::string::npos;
      },
      std::chrono::seconds(10)))
      << "built again once it can be: " << fresh.body;
  EXPECT_EQ(fresh.Header("Cache-Control"), "public, no-cache");
  EXPECT_FALSE(fresh.Header("Age").has_value());
}

TEST_F(StalePagesTest, WithoutTheSettingPagesTheSaveDroppedFailWhileTheDatabaseIsStopped) {
  Start(false);
  for (const auto& page : kPages) ASSERT_EQ(Get(page).status, 200) << page;
  ASSERT_EQ(Post("/admin/article/edit/1", ArticleForm("Вторая")).status, 302);
  database_.Cut();
  for (const auto& page : kPages) {
    const auto failed = Get(page);
    EXPECT_EQ(failed.status, 500) << page;
    EXPECT_FALSE(failed.Header("Age").has_value()) << page;
  }
}

}  // namespace
}  // namespace admin_e2e
