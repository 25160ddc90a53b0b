// The repository's own theme: every public page renders with real content,
// and the template functions show up where the theme uses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// Fills the test database with tags and articles, starts the real server on the repository's
// templates and compares the HTML it returns with the expected fragments. The database is shared
// with the server, so each test resets it first, and the tests that need content insert their rows
// before the server starts. Count and SeparatorsAfter turn a page into numbers where the amount or
// the order of elements matters and a plain substring check would not show it.
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  // The search resumes one character after the last hit, so overlapping hits count as well: "aa"
  // is found twice in "aaa".
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// After which cards of the grid a separator stands, counting cards from 1.
std::vector<int> SeparatorsAfter(const std::string& page) {
  std::vector<int> after;
  int cards = 0;
  // Walks through the page from one card or separator to the next, whichever comes first. Each
  // branch sets the position to its hit and the loop's increment steps past it, so no element is
  // seen twice.
  for (std::size_t at = 0;; ++at) {
    const auto card = page.find("<article class=\"card\">", at);
    const auto sep = page.find("class=\"grid-sep\"", at);
    if (card == std::string::npos && sep == std::string::npos) break;
    // npos is the largest size_t value, so a missing element counts as farther away than one that
    // was found. A separator after the last card is therefore still recorded, with the full number
    // of cards.
    if (sep < card) {
      after.push_back(cards);
      at = sep;
    } else {
      ++cards;
      at = card;
    }
  }
  return after;
}

TEST(ThemeTest, EveryPublicPageRendersWithTheRealTemplates) {
  TestDatabase db;
  db.Reset();
  const auto six = InsertTag(db, "Six", "six");
  for (int i = 1; i <= 7; ++i) {
    ArticleRow row("post-" + std::to_string(i), "Post " + std::to_string(i),
                   "2024-01-0" + std::to_string(i));
    row.preview_text = "Preview " + std::to_string(i);
    // The last article has characters that HTML must escape and a description of its own.
    if (i == 7) {
      row.title = "Fish & <Chips>";
      row.meta_desc = "About fish";
    }
    const auto id = InsertArticle(db, row);
    // Article 7 stays without the tag, so the main page shows seven cards and the tag page six.
    if (i <= 6) LinkTag(db, id, six);
  }
  VelmoraServer server(Deployment(DefaultSettings(FreePort()), {}));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const auto index = Get(server.Port(), "/");
  ASSERT_EQ(index.status, 200) << index.body;
  EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(index.body, HasSubstr("<title>" + SiteText("head_title") + "</title>"));
  EXPECT_THAT(index.body, HasSubstr("<h1 class=\"hero__title\">Список статей</h1>"));
  EXPECT_THAT(index.body, HasSubstr("<meta name=\"description\" content=\"список статей\">"));
  EXPECT_THAT(index.body, HasSubstr("Fish &amp; &lt;Chips&gt;"));
  EXPECT_THAT(index.body, Not(HasSubstr("<Chips>")));
  // The stored date 2024-01-07, written out in Russian by the theme.
  EXPECT_THAT(index.body, HasSubstr("<p class=\"card__date\">7 января 2024</p>"));
  EXPECT_EQ(Count(index.body, "<article class=\"card\">"), 7u);
  // A separator follows every third card that has another card after it: with seven cards, after 3
  // and 6.
  EXPECT_EQ(SeparatorsAfter(index.body), (std::vector<int>{3, 6}));

  const auto tag = Get(server.Port(), "/tag/six");
  ASSERT_EQ(tag.status, 200) << tag.body;
  EXPECT_THAT(tag.body, HasSubstr("<h1 class=\"hero__title split-title\">Тег<br>Six</h1>"));
  EXPECT_EQ(Count(tag.body, "<article class=\"card\">"), 6u);
  // Six cards would put the second separator at the very end, where it must be left out.
  EXPECT_EQ(SeparatorsAfter(tag.body), (std::vector<int>{3})) << "none after the last card";

  const auto article = Get(server.Port(), "/article/post-7");
  ASSERT_EQ(article.status, 200) << article.body;
  EXPECT_THAT(article.body, HasSubstr("<h1 class=\"post__title split-title\">Статья<br>Fish "
                                      "&amp; &lt;Chips&gt;</h1>"));
  EXPECT_THAT(article.body, HasSubstr("<title>Fish &amp; &lt;Chips&gt; — "));
  EXPECT_THAT(article.body, HasSubstr("<meta name=\"description\" content=\"About fish\">"));
  EXPECT_EQ(Count(article.body, "<li class=\"mini-list__item\">"), 3u);
  // Article 7 has no tag, so this link does not come from its own tags.
  EXPECT_THAT(article.body, HasSubstr("href=\"/tag/six\">#Six</a>"));

  const auto missing = Get(server.Port(), "/article/nope");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("Страница не найдена"));
  EXPECT_THAT(missing.body, HasSubstr("Запрашиваемая вами страница не найдена"));

  const auto style = Get(server.Port(), "/css/style.css");
  EXPECT_EQ(style.status, 200);
  EXPECT_EQ(style.body, ReadFile(RepoRoot() / "web" / "css" / "style.css"));
}

// The page titles are the one place the theme prints a translation as markup:
// only the translation's own line break may stay markup, the author's text
// in it reads as written.
TEST(ThemeTest, AuthorTextsInPageTitlesAreTextNotMarkup) {
  struct Case {
    std::string text;
    std::string shown;  // as the heading holds it after the line break
  };
  // The quotes of the last case are expected as the numeric entity &#34;, not as &quot;.
  const Case cases[] = {
      {"vector<int> & Co", "vector&lt;int&gt; &amp; Co"},
      {"Почему std::vector<bool> — особый случай",
       "Почему std::vector&lt;bool&gt; — особый случай"},
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&#34;x&#34;)&lt;/script&gt;"},
  };
  TestDatabase db;
  db.Reset();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The same text serves as article title and as tag name, and the index ties them together:
    // case 0 is found under /article/a0 and /tag/t0. The day is i + 1 because there is no day 0.
    const auto id = InsertArticle(db, ArticleRow("a" + std::to_string(i), cases[i].text,
                                                 "2024-01-0" + std::to_string(i + 1)));
    LinkTag(db, id, InsertTag(db, cases[i].text, "t" + std::to_string(i)));
  }
  VelmoraServer server(Deployment(DefaultSettings(FreePort()), {}));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const auto tag = Get(server.Port(), "/tag/t" + std::to_string(i));
    ASSERT_EQ(tag.status, 200) << tag.body;
    EXPECT_THAT(tag.body,
                HasSubstr("<h1 class=\"hero__title split-title\">Тег<br>" + c.shown + "</h1>"));
    const auto article = Get(server.Port(), "/article/a" + std::to_string(i));
    ASSERT_EQ(article.status, 200) << article.body;
    EXPECT_THAT(article.body,
                HasSubstr("<h1 class=\"post__title split-title\">Статья<br>" + c.shown + "</h1>"));
    // These two checks cover the whole page, since the text may also appear outside the heading.
    for (const auto* page : {&tag.body, &article.body}) {
      EXPECT_THAT(*page, Not(HasSubstr("<script>alert"))) << c.text;
      // Escaping < once gives &lt;, and escaping that again gives &amp;lt;, which a reader would
      // see as the literal text &lt;.
      EXPECT_THAT(*page, Not(HasSubstr("&amp;lt;"))) << "escaped twice: " << c.text;
    }
  }
}

// A reader with many tabs (or a search result) tells the pages apart by
// their titles: a tag page names its tag, a later page of a list its number.
TEST(ThemeTest, ListPageTitlesNameTheTagAndThePage) {
  TestDatabase db;
  db.Reset();
  const auto tag = InsertTag(db, "C++ & <Rust>", "langs");
  for (int i = 1; i <= 3; ++i) {
    LinkTag(db,
            InsertArticle(db, ArticleRow("p" + std::to_string(i), "P" + std::to_string(i),
                                         "2024-01-0" + std::to_string(i))),
            tag);
  }
  auto settings = DefaultSettings(FreePort());
  settings["PAGE_SIZE"] = "2";
  VelmoraServer server(Deployment(settings, {}));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const std::string site = SiteText("head_title");
  const struct {
    const char* path;
    std::string title;
  } cases[] = {
      {"/", site},
      {"/?page=2", "Страница 2 — " + site},
      {"/tag/langs", "Тег «C++ &amp; &lt;Rust&gt;» — " + site},
      {"/tag/langs?page=2", "Тег «C++ &amp; &lt;Rust&gt;», страница 2 — " + site},
  };
  for (const auto& c : cases) {
    const auto page = Get(server.Port(), c.path);
    ASSERT_EQ(page.status, 200) << c.path;
    EXPECT_THAT(page.body, HasSubstr("<title>" + c.title + "</title>")) << c.path;
  }
}

// The feeds are linked where a reader sees them, not only in the head.
TEST(ThemeTest, FeedsAreLinkedInThePage) {
  TestDatabase db;
  db.Reset();
  LinkTag(db, InsertArticle(db, ArticleRow("p", "P", "2024-01-01")), InsertTag(db, "T", "t"));
  VelmoraServer server(Deployment(DefaultSettings(FreePort()), {}));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  const struct {
    const char* path;
    std::vector<std::string> feeds;
  } cases[] = {
      {"/", {"/rss.xml", "/atom.xml"}},
      {"/article/p", {"/rss.xml", "/atom.xml"}},
      {"/tag/t", {"/rss.xml", "/atom.xml", "/tag/t/rss.xml"}},
  };
  for (const auto& c : cases) {
    const auto page = Get(server.Port(), c.path);
    ASSERT_EQ(page.status, 200) << c.path;
    const auto body = page.body.substr(page.body.find("<body>"));
    for (const auto& feed : c.feeds) {
      EXPECT_THAT(body, HasSubstr("<a href=\"" + feed + "\"")) << c.path << " " << feed;
    }
  }
}

TEST(ThemeTest, StylesheetLinkCarriesTheStaticVersion) {
  // No articles are needed: the stylesheet link is part of the page even when the list is empty.
  TestDatabase().Reset();
  // An empty first value means that STATIC_VERSION is left out of the settings, and the link must
  // then carry 0.
  for (const auto& [setting, shown] :
       std::vector<std::pair<std::string, std::string>>{{"", "0"}, {"12", "12"}}) {
    auto settings = DefaultSettings(FreePort());
    if (!setting.empty()) settings["STATIC_VERSION"] = setting;
    // Each value gets a server of its own, because the settings are handed over when the
    // deployment is created.
    VelmoraServer server(Deployment(settings, {}));
    ASSERT_TRUE(server.Start()) << server.Process().Stderr();
    const auto index = Get(server.Port(), "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_THAT(index.body,
                HasSubstr("<link rel=\"stylesheet\" href=\"/css/style.css?v=" + shown + "\">"))
        << "STATIC_VERSION=" << setting;
  }
}

}  // namespace
}  // namespace e2e
