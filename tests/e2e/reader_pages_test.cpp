// The pages that help a reader find the rest: the archive, the tag index,
// an article's table of contents and reading time, over HTTP from the real
// binary with the shipped theme, and the statements each page costs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/site_fixture.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Each match of `pattern` in `html`, its groups joined by " | ".
std::vector<std::string> Matches(const std::string& html, const std::string& pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator();
       ++it) {
    std::string joined;
    for (std::size_t i = 1; i < it->size(); ++i) {
      if (!(*it)[i].matched) continue;
      if (!joined.empty()) joined += " | ";
      joined += (*it)[i].str();
    }
    out.push_back(std::move(joined));
  }
  return out;
}

class ReaderPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    const auto go = InsertTag(db_, "Go & C", "go");
    const auto art = InsertTag(db_, "Art", "art");
    InsertTag(db_, "Unused", "unused");
    const auto hidden_tag = InsertTag(db_, "Hidden", "hidden");
    const auto link = [&](const ArticleRow& row, std::vector<std::uint64_t> tags) {
      const auto id = InsertArticle(db_, row);
      for (const auto tag : tags) LinkTag(db_, id, tag);
    };
    link(ArticleRow("june-1", "June <one>", "2024-06-01"), {go});
    link(ArticleRow("june-15", "June fifteen", "2024-06-15"), {go, art});
    link(ArticleRow("march", "March", "2024-03-05"), {art});
    link(ArticleRow("eve", "New year's eve", "2023-12-31"), {go});
    ArticleRow draft("draft", "Draft", "2024-07-01");
    draft.is_active = false;
    link(draft, {hidden_tag, go});
    server_ = std::make_unique<VelmoraServer>(Deployment(DefaultSettings(FreePort()), {}));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  HttpResponse Page(const std::string& target) {
    auto response = Get(server_->Port(), target);
    EXPECT_EQ(response.status, 200) << target << ": " << response.body;
    return response;
  }

  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(ReaderPagesTest, TheArchiveFilesActiveArticlesByYearAndMonthNewestFirstWithCounts) {
  const auto archive = Page("/archive");
  EXPECT_EQ(archive.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(archive.body, HasSubstr("<title>Архив — "));
  EXPECT_THAT(archive.body, HasSubstr("Публикаций: 4"));
  // Years and months with their counts, each followed by its articles.
  EXPECT_THAT(Matches(archive.body,
                      "<h[23] class=\"archive__(?:year|month)-title\" id=\"[^\"]+\">([^<]+) <span "
                      "class=\"archive__count\">(\\d+)</span>|<time class=\"archive__date\" "
                      "datetime=\"([^\"]+)\">[^<]+</time>\\s*<a class=\"archive__link\" "
                      "href=\"([^\"]+)\">([^<]+)</a>"),
              ElementsAre("2024 | 3", "Июнь | 2", "2024-06-15 | /article/june-15 | June fifteen",
                          "2024-06-01 | /article/june-1 | June &lt;one&gt;", "Март | 1",
                          "2024-03-05 | /article/march | March", "2023 | 1", "Декабрь | 1",
                          "2023-12-31 | /article/eve | New year&#39;s eve"));
  EXPECT_THAT(archive.body, Not(HasSubstr("/article/draft")));
}

TEST_F(ReaderPagesTest, TheTagIndexListsTagsInUseByNameWithTheirActiveArticles) {
  const auto tags = Page("/tags");
  EXPECT_THAT(tags.body, HasSubstr("<title>Теги — "));
  EXPECT_THAT(Matches(tags.body,
                      "<a class=\"tag-chip\" href=\"([^\"]+)\">#([^<]+) <span "
                      "class=\"tag-chip__count\">(\\d+)</span>"),
              ElementsAre("/tag/art | Art | 2", "/tag/go | Go &amp; C | 3"));
}

TEST_F(ReaderPagesTest, AnEmptyBlogHasAnEmptyArchiveAndTagIndex) {
  db_.Exec("DELETE FROM article_tag; DELETE FROM article");
  // A fresh start: the pages above may be cached by nothing yet.
  EXPECT_THAT(Page("/archive").body, HasSubstr("Здесь пока пусто"));
  EXPECT_THAT(Page("/tags").body, HasSubstr("Тегов пока нет"));
}

TEST_F(ReaderPagesTest, AnArticleWithThreeHeadingsGetsContentsAndEveryArticleItsReadingTime) {
  std::string words;
  for (int i = 0; i < 450; ++i) words += "слово ";
  ArticleRow long_one("long", "Long", "2024-08-01");
  long_one.text = "<h2 id=\"vvedenie\">Введение</h2><p>" + words +
                  "</p><h3 id=\"detali\">Детали &amp; <code>код</code></h3><p>x</p>"
                  "<h2 id=\"itog\">Итог</h2>";
  InsertArticle(db_, long_one);
  ArticleRow two_headings("short", "Short", "2024-08-02");
  two_headings.text = "<h2 id=\"a\">A</h2><p>one two</p><h2 id=\"b\">B</h2>";
  InsertArticle(db_, two_headings);

  const auto long_page = Page("/article/long");
  EXPECT_THAT(
      Matches(long_page.body,
              "<li class=\"toc__item toc__item--(\\d)\"><a "
              "class=\"toc__link\" href=\"#([^\"]+)\">([^<]+)</a>"),
      ElementsAre("2 | vvedenie | Введение", "3 | detali | Детали &amp; код", "2 | itog | Итог"));
  // 450 words and six more: three minutes at two hundred a minute.
  EXPECT_THAT(long_page.body, HasSubstr("<span class=\"post__reading\">3 мин чтения</span>"));

  const auto short_page = Page("/article/short");
  EXPECT_THAT(short_page.body, Not(HasSubstr("class=\"toc\"")));
  EXPECT_THAT(short_page.body, HasSubstr("<span class=\"post__reading\">1 мин чтения</span>"));
}

TEST_F(ReaderPagesTest, TheMenuLeadsToTheArchiveAndTheTagIndex) {
  // The site page's choices are read at start.
  db_.Exec(
      "INSERT INTO site_setting VALUES ('menu', '[{\"label\":\"Архив\",\"kind\":\"archive\","
      "\"target\":\"\"},{\"label\":\"Все теги\",\"kind\":\"tags\",\"target\":\"\"}]')");
  server_ = std::make_unique<VelmoraServer>(Deployment(DefaultSettings(FreePort()), {}));
  ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  EXPECT_THAT(Matches(Page("/").body, "<a class=\"site-nav__link\" href=\"([^\"]+)\">([^<]+)</a>"),
              ElementsAre("/archive | Архив", "/tags | Все теги"));
}

TEST_F(ReaderPagesTest, TheNewPagesSpeakTheLanguageTheSitePageChose) {
  db_.Exec("INSERT INTO site_setting VALUES ('language', 'en')");
  server_ = std::make_unique<VelmoraServer>(Deployment(DefaultSettings(FreePort()), {}));
  ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  const auto archive = Page("/archive").body;
  EXPECT_THAT(archive, HasSubstr("<title>Archive — "));
  EXPECT_THAT(Matches(archive, "<h3 class=\"archive__month-title\" id=\"[^\"]+\">([^<]+) <span"),
              ElementsAre("June", "March", "December"));
  EXPECT_THAT(Page("/tags").body, HasSubstr("<title>Tags — "));
  EXPECT_THAT(Page("/article/march").body,
              HasSubstr("<span class=\"post__reading\">1 min read</span>"));
}

TEST_F(ReaderPagesTest, EachNewPageCostsItsOwnStatementsOnceThenNone) {
  const struct {
    const char* target;
    std::vector<std::string> statements;
  } cases[] = {
      {"/archive",
       {"SELECT id, url, title, publish_time FROM article WHERE is_active = $1 ORDER BY "
        "publish_time DESC, id DESC"}},
      {"/tags",
       {"SELECT t.id, t.tag, t.url, count(*) AS articles FROM article_tag at, tag t, article a "
        "WHERE t.id = at.tag_id AND a.id = at.article_id AND a.is_active = true GROUP BY t.id "
        "ORDER BY t.tag, t.id"}},
      {"/feed.json",
       {"SELECT id, url, title, publish_time, updated_at, preview_text, text, image FROM article "
        "WHERE is_active = $1 ORDER BY publish_time DESC LIMIT 20",
        "SELECT at.article_id, t.tag, t.url FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
        "at.article_id IN ($1,$2,$3,$4) ORDER BY t.tag"}},
      {"/tag/go/feed.json",
       {"SELECT id, url, tag FROM tag WHERE url = $1 LIMIT 1",
        "SELECT a.id, a.url, a.title, a.publish_time, a.updated_at, a.preview_text, a.text, "
        "a.image FROM article a, article_tag at WHERE a.is_active = true AND at.article_id = a.id "
        "AND at.tag_id = $1 ORDER BY a.publish_time DESC LIMIT $2",
        "SELECT at.article_id, t.tag, t.url FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
        "at.article_id IN ($1,$2,$3) ORDER BY t.tag"}},
  };
  StatementLog log(db_);
  for (const auto& c : cases) {
    log.Since();
    Page(c.target);
    std::vector<std::string> sent;
    for (const auto& statement : log.Since()) sent.push_back(statement.text);
    EXPECT_EQ(sent, c.statements) << c.target;
    Page(c.target);
    EXPECT_EQ(Texts(log.Since()), "") << c.target << " again";
  }
}

}  // namespace
}  // namespace e2e
