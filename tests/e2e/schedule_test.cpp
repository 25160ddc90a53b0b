// The site's choices for writing, through the real server and templates: an
// article dated later stays off every public page, feed and the sitemap
// while the site schedules articles (and shows as today without the
// choice), and an article may go without a cover when the site allows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

// Whether `body` holds `text`; the pages are long, so a failure names the
// address rather than printing the page.
bool Holds(const std::string& body, std::string_view text) {
  return body.find(text) != std::string::npos;
}

class ScheduleTest : public AdminTest {
 protected:
  void Choose(const std::string& name) {
    db_.Exec("INSERT INTO site_setting (name, value) VALUES ('" + name + "', 'on')");
  }
  // An active article with a tag "t", dated `when` (SQL).
  void SeedArticle(const std::string& url, const std::string& when) {
    db_.Exec("INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES ('" +
             url + "', 'Статья " + url + "', " + when + ", '<p>Т</p>', true, '/images/a.svg')");
    db_.Exec("INSERT INTO article_tag SELECT a.id, t.id FROM article a, tag t WHERE a.url = '" +
             url + "' AND t.url = 't'");
  }
};

// Every public address that lists or shows articles.
const std::vector<std::string> kListings = {
    "/", "/tag/t", "/tag/t/rss.xml", "/rss.xml", "/atom.xml", "/sitemap.xml", "/article/today",
};

TEST_F(ScheduleTest, AnArticleStillToComeIsOnNoPublicPageOnlyWhileScheduling) {
  for (const bool scheduling : {true, false}) {
    SCOPED_TRACE(scheduling ? "scheduling" : "no choice");
    AdminTest::SetUp();
    if (scheduling) Choose("scheduling");
    db_.Exec("INSERT INTO tag (tag, url) VALUES ('Тег', 't')");
    SeedArticle("today", "now() - interval '1 hour'");
    SeedArticle("later", "timestamptz '2099-01-05 10:00+00'");
    // A tag only the article to come carries.
    db_.Exec("INSERT INTO tag (tag, url) VALUES ('Потом', 'soon')");
    db_.Exec(
        "INSERT INTO article_tag SELECT a.id, t.id FROM article a, tag t WHERE a.url = "
        "'later' AND t.url = 'soon'");
    StartServer({{"SITE_URL", "http://blog.example"}}, /*real_templates=*/true);

    for (const std::string& target : kListings) {
      const auto response = Get(target);
      ASSERT_EQ(response.status, 200) << target;
      EXPECT_TRUE(Holds(response.body, "today")) << target;
      if (scheduling) {
        EXPECT_FALSE(Holds(response.body, "later")) << target << " shows the article to come";
      } else {
        EXPECT_TRUE(Holds(response.body, "later")) << target << " hides a dated article";
      }
    }
    EXPECT_EQ(Get("/article/later").status, scheduling ? 404 : 200);
    for (const char* target : {"/sitemap.xml", "/article/today"}) {
      EXPECT_EQ(Holds(Get(target).body, "/tag/soon"), !scheduling)
          << target << ": the tag of the article to come";
    }

    SignIn();
    const auto list = Get("/admin");
    ASSERT_EQ(list.status, 200);
    if (scheduling) {
      EXPECT_TRUE(Holds(list.body, "Запланирована на 5 января, 10:00"));
    } else {
      EXPECT_FALSE(Holds(list.body, "Запланирована"));
    }
    server_.reset();
  }
}

TEST_F(ScheduleTest, TheSitePageTurnsTheChoicesOnAndOffForTheEditor) {
  StartServer();
  SignIn();
  const auto choices = [this] {
    return db_.Scalar(
        "SELECT coalesce(string_agg(name || '=' || value, ' ' ORDER BY name), 'none') FROM "
        "site_setting");
  };
  const auto editor = [this] { return Bindings(Get("/admin/article/add")); };
  EXPECT_FALSE(editor().as_object().contains("scheduling"));

  ASSERT_EQ(Post("/admin/site", {{"cover_optional", "true"}, {"scheduling", "true"}}).status, 302);
  EXPECT_EQ(choices(), "cover_optional=on scheduling=on");
  const auto form = Bindings(Get("/admin/site")).at("form");
  EXPECT_EQ(form.at("CoverOptional"), true);
  EXPECT_EQ(form.at("Scheduling"), true);
  EXPECT_EQ(editor().at("scheduling"), true);
  EXPECT_EQ(editor().at("cover_optional"), true);

  // Unchecked boxes are not posted: both go, and the rows with them.
  ASSERT_EQ(Post("/admin/site", {}).status, 302);
  EXPECT_EQ(choices(), "none");
  EXPECT_FALSE(editor().as_object().contains("scheduling"));
}

TEST_F(ScheduleTest, WhileSchedulingTheEditorTakesADateAndATimeInTheSitesTime) {
  struct Case {
    std::string time_zone;  // empty: no choice, UTC
    std::string typed;      // the editor's time of 2099-01-05 10:30 UTC
    std::string note;
  };
  const Case cases[] = {
      {"", "2099-01-05T10:30", "Запланирована на 5 января, 10:30"},
      {"+03:00", "2099-01-05T13:30", "Запланирована на 5 января, 13:30"},
      {"-11:00", "2099-01-04T23:30", "Запланирована на 4 января, 23:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time_zone);
    AdminTest::SetUp();
    Choose("scheduling");
    if (!c.time_zone.empty()) {
      db_.Exec("INSERT INTO site_setting (name, value) VALUES ('time_zone', '" + c.time_zone +
               "')");
    }
    StartServer();
    SignIn();
    const auto page = Get("/admin/article/add");
    ASSERT_EQ(page.status, 200);
    const std::string shown(Bindings(page).at("form").at("PublishTime").as_string());
    EXPECT_THAT(shown, ::testing::MatchesRegex(
                           R"(20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9])"))
        << "starts at now";

    const Fields form = {{"title", "Позже"},    {"image", "/images/cover.svg"},
                         {"url", "later"},      {"text", "<p>Т</p>"},
                         {"is_active", "true"}, {"publish_time", c.typed}};
    ASSERT_EQ(Post("/admin/article/add", form).status, 302);
    EXPECT_EQ(db_.Scalar("SELECT publish_time FROM article WHERE url = 'later'"),
              "2099-01-05 10:30:00+00");
    const auto edit = Get("/admin/article/edit/1");
    ASSERT_EQ(edit.status, 200);
    EXPECT_EQ(Bindings(edit).at("form").at("PublishTime"), boost::json::value(c.typed));
    EXPECT_EQ(Bindings(Get("/admin")).at("scheduled").at("1"), boost::json::value(c.note));
    server_.reset();
  }
}

TEST_F(ScheduleTest, AnEmptyCoverIsRefusedUnlessTheSiteMakesItOptional) {
  for (const bool optional : {false, true}) {
    SCOPED_TRACE(optional ? "cover optional" : "no choice");
    AdminTest::SetUp();
    if (optional) Choose("cover_optional");
    StartServer({{"SITE_URL", "http://blog.example"}}, /*real_templates=*/true);
    SignIn();
    const Fields form = {{"title", "Без обложки"}, {"image", ""},
                         {"url", "bare"},          {"text", "<p>Т</p>"},
                         {"is_active", "true"},    {"publish_time", "2024-05-06"}};
    const auto saved = Post("/admin/article/add", form);
    if (!optional) {
      EXPECT_EQ(saved.status, 200);
      EXPECT_TRUE(Holds(saved.body, "id=\"image-error\"")) << "the picture field is marked";
      EXPECT_EQ(db_.Scalar("SELECT count(*) FROM article"), "0");
      server_.reset();
      continue;
    }
    ASSERT_EQ(saved.status, 302) << saved.body;
    EXPECT_EQ(db_.Scalar("SELECT coalesce(image, '<null>') FROM article"), "<null>");
    for (const char* target : {"/", "/article/bare", "/rss.xml", "/atom.xml"}) {
      const auto response = Get(target);
      ASSERT_EQ(response.status, 200) << target;
      EXPECT_TRUE(Holds(response.body, "bare")) << target;
      for (const char* broken : {"src=\"\"", "og:image", "<enclosure", "post__cover"}) {
        EXPECT_FALSE(Holds(response.body, broken)) << target << " holds " << broken;
      }
    }
    server_.reset();
  }
}

}  // namespace
}  // namespace admin_e2e
