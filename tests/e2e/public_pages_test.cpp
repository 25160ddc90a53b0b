// The three public pages over HTTP against the test database: the bindings
// each hands to its template, the not-found cases and how URL parts reach
// the lookups. The cache is off here (no default lifetime), so every request
// reads the rows as they are now; the cache has its own suite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using boost::json::array;
using boost::json::object;

// Inserts rows straight into the database, requests a page and compares its bindings with what
// those rows should give. Templates that print their bindings stand behind PageBindings, so the
// tests compare JSON values instead of searching HTML. SetUp resets the database and starts the
// server before any row exists, so tests insert or change rows while it runs and see them in the
// next request. Bindings also checks the status and content type of each page it fetches, error
// pages included.
class PublicPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    server_ = std::make_unique<VelmoraServer>(
        Deployment(Without(DefaultSettings(FreePort()), "CACHE_DEFAULT_EXPIRATION")));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  // GETs a page that must answer `status` and returns its bindings.
  object Bindings(const std::string& target, int status = 200) {
    const auto response = Get(server_->Port(), target);
    EXPECT_EQ(response.status, status) << target << ": " << response.body;
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8") << target;
    return PageBindings(response);
  }

  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(PublicPagesTest, MainPageListsOnlyActiveArticlesNewestFirst) {
  // Requested before any insert, to cover the page of an empty database.
  const object empty = Bindings("/");
  EXPECT_EQ(Text(empty.at("headTitle")), SiteText("head_title"));
  EXPECT_EQ(Text(empty.at("pageTitle")), "Список статей");
  EXPECT_EQ(Text(empty.at("headDescription")), "список статей");
  EXPECT_EQ(Text(empty.at("headKeywords")), SiteText("main_page_keywords"));
  EXPECT_EQ(empty.at("articles"), array()) << "an empty list, not an absent one";

  ArticleRow old("old", "Old one", "2024-03-05");
  old.preview_text = "Preview";
  old.image = "/images/old.png";
  const ArticleRow fresh("fresh", "Fresh one", "2024-11-20");
  // The newest date of all: if inactive rows were not filtered out, this one would head the list.
  ArticleRow hidden("hidden", "Hidden", "2025-01-01");
  hidden.is_active = false;
  // The older article goes in first, so rows returned in insertion order would fail the check
  // below.
  const auto old_id = InsertArticle(db_, old);
  const auto fresh_id = InsertArticle(db_, fresh);
  InsertArticle(db_, hidden);

  const object page = Bindings("/");
  // Comparing the whole array fixes the order, the number of items and every field. Dates appear
  // with the Russian month name and no leading zero: 2024-03-05 becomes "5 марта 2024". The outer
  // parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(page.at("articles"), (array{PreviewJson(fresh_id, fresh, "20 ноября 2024"),
                                        PreviewJson(old_id, old, "5 марта 2024")}));
  EXPECT_EQ(Text(page.at("pageTitle")), "Список статей");
}

TEST_F(PublicPagesTest, TagPageShowsTheTagsActiveArticlesWithItsNameInTheTexts) {
  // The name holds & and angle brackets, to show which bindings carry it escaped and which as
  // stored.
  const auto go = InsertTag(db_, "Go & <Rust>", "go");
  const auto spare = InsertTag(db_, "Spare", "spare");
  const ArticleRow first("first", "First", "2024-01-09");
  ArticleRow second("second", "Second", "2024-02-01");
  second.preview_text = "Two";
  ArticleRow hidden("hidden", "Hidden", "2024-03-01");
  hidden.is_active = false;
  // Active and newer than the tagged ones, but without a tag: it would appear first if the page
  // ignored the link table.
  const ArticleRow untagged("untagged", "Untagged", "2024-04-01");
  const auto first_id = InsertArticle(db_, first);
  const auto second_id = InsertArticle(db_, second);
  const auto hidden_id = InsertArticle(db_, hidden);
  InsertArticle(db_, untagged);
  LinkTag(db_, first_id, go);
  LinkTag(db_, second_id, go);
  LinkTag(db_, hidden_id, go);
  LinkTag(db_, hidden_id, spare);

  const object page = Bindings("/tag/go");
  EXPECT_EQ(Text(page.at("headTitle")), SiteText("head_title"));
  // The templates print the title as markup, so the name in it is escaped.
  EXPECT_EQ(Text(page.at("pageTitle")), "Тег<br>Go &amp; &lt;Rust&gt;");
  // Description and keywords keep the name as stored. Escaping belongs to pageTitle alone, because
  // that one is printed as markup.
  EXPECT_EQ(Text(page.at("headDescription")), "статьи с тегом Go & <Rust>");
  EXPECT_EQ(Text(page.at("headKeywords")), "программирование, статьи, блог, Go & <Rust>");
  EXPECT_EQ(page.at("articles"), (array{PreviewJson(second_id, second, "1 февраля 2024"),
                                        PreviewJson(first_id, first, "9 января 2024")}));

  // A tag whose only article is inactive is a page with an empty list.
  const object spare_page = Bindings("/tag/spare");
  EXPECT_EQ(spare_page.at("articles"), array());
  EXPECT_EQ(Text(spare_page.at("pageTitle")), "Тег<br>Spare");
}

TEST_F(PublicPagesTest, ArticlePageShowsTheArticleAndASidebarOfActiveContent) {
  ArticleRow shown("shown", "Shown & told", "2024-05-07");
  shown.text = "<p>Full <b>text</b></p>";
  // The expected article object below has no preview field, so the exact comparison fails if the
  // page starts to pass this text on.
  shown.preview_text = "not on the article page";
  shown.image = "/images/shown.png";
  shown.meta_keywords = "c++, tests";
  shown.meta_desc = "What it is about";
  ArticleRow bare("bare", "Bare", "2024-06-01");
  bare.text = "plain";
  // With these there are four active articles, and "shown" is the oldest. The sidebar takes the
  // three newest, so "shown" drops out, while "hidden" would come first if inactive rows were let
  // in.
  const ArticleRow newer("newer", "Newer", "2024-07-01");
  const ArticleRow newest("newest", "Newest", "2024-08-01");
  ArticleRow hidden("hidden", "Hidden", "2024-09-01");
  hidden.is_active = false;
  const auto shown_id = InsertArticle(db_, shown);
  const auto bare_id = InsertArticle(db_, bare);
  const auto newer_id = InsertArticle(db_, newer);
  const auto newest_id = InsertArticle(db_, newest);
  const auto hidden_id = InsertArticle(db_, hidden);
  const auto shared = InsertTag(db_, "Shared", "shared");
  // The tags cover the cases of the sidebar: "shared" sits on two active articles and must not
  // appear twice, "only-hidden" belongs to an inactive one, and "unused" has no article. The last
  // two must be absent.
  const auto only_hidden = InsertTag(db_, "Only hidden", "only-hidden");
  InsertTag(db_, "Unused", "unused");
  const auto single = InsertTag(db_, "Single", "single");
  LinkTag(db_, shown_id, shared);
  LinkTag(db_, newest_id, shared);
  LinkTag(db_, hidden_id, only_hidden);
  LinkTag(db_, bare_id, single);

  const object page = Bindings("/article/shown");
  EXPECT_EQ(Text(page.at("headTitle")), SiteText("head_title"));
  EXPECT_EQ(Text(page.at("headDescription")), "What it is about");
  EXPECT_EQ(Text(page.at("headKeywords")), "c++, tests");
  EXPECT_EQ(Text(page.at("pageTitle")), "Статья<br>Shown &amp; told");
  // The title here is the stored text, while pageTitle above has its & escaped. The article's text
  // keeps its tags, since it is HTML already.
  EXPECT_EQ(page.at("article"), (object{{"ID", shown_id},
                                        {"URL", "shown"},
                                        {"Title", "Shown & told"},
                                        {"PublishTime", "7 мая 2024"},
                                        {"Text", "<p>Full <b>text</b></p>"},
                                        {"Image", "/images/shown.png"},
                                        {"MetaKeywords", "c++, tests"},
                                        {"MetaDescription", "What it is about"},
                                        {"IsActive", true}}));
  EXPECT_EQ(page.at("sidebarArticles"), (array{PreviewJson(newest_id, newest, "1 августа 2024"),
                                               PreviewJson(newer_id, newer, "1 июля 2024"),
                                               PreviewJson(bare_id, bare, "1 июня 2024")}));
  // Only tags of active articles, each once; the statement fixes no order.
  std::vector<std::uint64_t> tag_ids;
  for (const auto& tag : page.at("sidebarTags").as_array()) {
    // The conversion accepts whichever number kind the JSON parser chose, as long as the value
    // fits exactly.
    tag_ids.push_back(tag.at("ID").to_number<std::uint64_t>());
    // An id that is neither of the two is compared with "Single" and fails, so an unexpected tag
    // cannot slip through.
    EXPECT_EQ(tag, tag.at("ID") == shared ? TagJson(shared, "Shared", "shared")
                                          : TagJson(single, "Single", "single"));
  }
  EXPECT_THAT(tag_ids, ::testing::UnorderedElementsAre(shared, single));

  // NULL meta texts are empty bindings, not absent ones.
  const object bare_page = Bindings("/article/bare");
  // ASSERT, because at() below would throw on a missing key.
  ASSERT_TRUE(bare_page.contains("headDescription"));
  ASSERT_TRUE(bare_page.contains("headKeywords"));
  EXPECT_EQ(Text(bare_page.at("headDescription")), "");
  EXPECT_EQ(Text(bare_page.at("headKeywords")), "");
  EXPECT_EQ(Text(bare_page.at("article").at("Image")), "");
  EXPECT_EQ(Text(bare_page.at("article").at("MetaDescription")), "");

  // With fewer than three active articles the sidebar holds them all, the
  // shown one included.
  db_.Exec("UPDATE article SET is_active = false WHERE url IN ('newer', 'newest')");
  // The update leaves "bare" and "shown" active. No restart is needed: with the cache off, the
  // next request reads the new state.
  const object few = Bindings("/article/shown");
  EXPECT_EQ(few.at("sidebarArticles"), (array{PreviewJson(bare_id, bare, "1 июня 2024"),
                                              PreviewJson(shown_id, shown, "7 мая 2024")}));
}

TEST_F(PublicPagesTest, MissingAndInactiveContentGivesTheNotFoundPage) {
  ArticleRow draft("draft", "Draft", "2024-01-01");
  draft.is_active = false;
  InsertArticle(db_, draft);
  InsertTag(db_, "Go", "go");
  const object not_found{{"code", 404},
                         {"headTitle", SiteText("head_title")},
                         {"pageTitle", "Страница не найдена"},
                         {"text", "Запрашиваемая вами страница не найдена"}};
  // Covers an unknown and an inactive article, an unknown tag, a tag in the wrong letter case, a
  // path with no page and an empty URL part. All must give the same object, so a visitor cannot
  // tell a draft from an article that does not exist.
  for (const char* target :
       {"/article/nope", "/article/draft", "/tag/nope", "/tag/Go", "/no/such/page", "/article/"}) {
    EXPECT_EQ(Bindings(target, 404), not_found) << target;
  }
  EXPECT_EQ(server_->Process().Stdout(), "") << "a missing page is never logged";
}

TEST_F(PublicPagesTest, UrlPartsArriveDecodedInTheClientsLetters) {
  InsertArticle(db_, ArticleRow("привет мир", "Hello", "2024-01-01"));
  InsertArticle(db_, ArticleRow("MixedCase", "Mixed", "2024-01-02"));
  InsertArticle(db_, ArticleRow("c++", "Plus", "2024-01-03"));
  // The space and # in this URL part have to be percent-encoded in a request; a bare # would start
  // the fragment.
  InsertTag(db_, "C# .NET", "c# net");
  struct Case {
    std::string target;
    int status;
    std::string url;  // the URL part that the page shows
  };
  // Letter case is ignored in the route's own word but counts in the value: /ARTICLE/MixedCase is
  // found and /article/mixedcase is not. A trailing slash is no part of the value. The long
  // sequence is the UTF-8 bytes of the Cyrillic words, with %20 as the space between them.
  const Case cases[] = {
      {"/article/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%BC%D0%B8%D1%80", 200, "привет мир"},
      {"/Article/MixedCase/", 200, "MixedCase"},
      {"/ARTICLE/MixedCase", 200, "MixedCase"},
      {"/article/mixedcase", 404, ""},
      {"/article/c++", 200, "c++"},  // a plus in a path is not a space
      {"/article/c%2B%2B", 200, "c++"},
      {"/TAG/c%23%20net/", 200, ""},
  };
  for (const Case& c : cases) {
    const object page = Bindings(c.target, c.status);
    // The not-found page has no "article" binding, so reading it below would throw.
    if (c.status != 200) continue;
    // An empty url on a 200 row marks the tag page, which has no article to compare; its title
    // shows that the right tag was found.
    if (!c.url.empty()) {
      EXPECT_EQ(Text(page.at("article").at("URL")), c.url) << c.target;
    } else {
      EXPECT_EQ(Text(page.at("pageTitle")), "Тег<br>C# .NET") << c.target;
    }
  }
}

}  // namespace
}  // namespace e2e
