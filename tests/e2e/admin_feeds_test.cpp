// The administration drops the cached feeds and sitemap wherever it drops a
// public page: after an article edit and a tag edit, every document shows the
// change at once, though the cache still holds them for minutes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kDocuments[] = {"/rss.xml", "/atom.xml", "/tag/go/rss.xml", "/sitemap.xml"};

class AdminFeedsTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    article_ = db_.Scalar(
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('first', 'Original', '2024-01-01 12:00+00', '<p>x</p>', true) RETURNING id");
    tag_ = db_.Scalar("INSERT INTO tag (tag, url) VALUES ('Gopher', 'go') RETURNING id");
    db_.Exec("INSERT INTO article_tag (article_id, tag_id) VALUES (" + article_ + ", " + tag_ +
             ")");
  }

  // Every document must hold `wanted` (the sitemap: `in_sitemap`).
  void ExpectEveryDocument(const std::string& wanted, const std::string& in_sitemap) {
    for (const std::string path : kDocuments) {
      const auto response = Get(path);
      EXPECT_EQ(response.status, 200) << path;
      EXPECT_THAT(response.body, HasSubstr(path == "/sitemap.xml" ? in_sitemap : wanted)) << path;
    }
  }

  std::string article_;
  std::string tag_;
};

TEST_F(AdminFeedsTest, ArticleAndTagEditsDropTheCachedDocuments) {
  StartServer();
  SignIn();
  ExpectEveryDocument("Original", "/article/first");
  // Cached: a change behind the administration's back does not show.
  db_.Exec("UPDATE article SET title = 'Sneaked', url = 'sneaked'");
  db_.Exec("UPDATE tag SET tag = 'Sneaked'");
  ExpectEveryDocument("Original", "/article/first");
  ExpectEveryDocument("Gopher", "/tag/go");

  const auto edited = Post("/admin/article/edit/" + article_, {{"title", "Edited"},
                                                               {"image", "/images/cover.svg"},
                                                               {"url", "renamed"},
                                                               {"text", "<p>y</p>"},
                                                               {"is_active", "true"},
                                                               {"publish_time", "2024-01-01"},
                                                               {"tag", tag_}});
  ASSERT_EQ(edited.status, 302) << edited.body;
  ExpectEveryDocument("Edited", "/article/renamed");
  ExpectEveryDocument("Sneaked", "/tag/go");  // the tag's name as the database has it now

  const auto renamed = Post("/admin/tag/edit/" + tag_, {{"tag", "Golang"}, {"url", "go"}});
  ASSERT_EQ(renamed.status, 302) << renamed.body;
  for (const std::string path : {"/rss.xml", "/tag/go/rss.xml"}) {
    EXPECT_THAT(Get(path).body, HasSubstr("<category>Golang</category>")) << path;
    EXPECT_THAT(Get(path).body, Not(HasSubstr("Sneaked"))) << path;
  }
}

// The archive, the tag index and the JSON feeds go whenever the sitemap and
// the RSS feeds go, though no notice names them.
TEST_F(AdminFeedsTest, AnArticleEditDropsTheArchiveTheTagIndexAndTheJsonFeeds) {
  StartServer({}, true);
  SignIn();
  const struct {
    const char* path;
    const char* before;
    const char* after;
  } pages[] = {
      {"/archive", "Original", "Edited"},
      {"/tags", "Gopher", "Sneaked"},
      {"/feed.json", "Original", "Edited"},
      {"/tag/go/feed.json", "Original", "Edited"},
  };
  for (const auto& page : pages) {
    EXPECT_THAT(Get(page.path).body, HasSubstr(page.before)) << page.path;
  }
  db_.Exec("UPDATE article SET title = 'Sneaked'");
  db_.Exec("UPDATE tag SET tag = 'Sneaked'");
  for (const auto& page : pages) {
    EXPECT_THAT(Get(page.path).body, HasSubstr(page.before)) << page.path << " not cached";
  }
  const auto edited = Post("/admin/article/edit/" + article_, {{"title", "Edited"},
                                                               {"image", "/images/cover.svg"},
                                                               {"url", "first"},
                                                               {"text", "<p>y</p>"},
                                                               {"is_active", "true"},
                                                               {"publish_time", "2024-01-01"},
                                                               {"tag", tag_}});
  ASSERT_EQ(edited.status, 302) << edited.body;
  for (const auto& page : pages) {
    const auto response = Get(page.path);
    EXPECT_EQ(response.status, 200) << page.path;
    EXPECT_THAT(response.body, HasSubstr(page.after)) << page.path;
    EXPECT_THAT(response.body, Not(HasSubstr(page.before))) << page.path;
  }
}

}  // namespace
}  // namespace admin_e2e
