// The search page through the real binary and database: ranking, excerpts,
// pages of hits, both dictionaries, misspelt words, the OpenSearch
// description, and queries meant to break it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/e2e/site_fixture.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using boost::json::object;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The test templates, with the search page printing its bindings too.
std::map<std::string, std::string> SearchTemplates() {
  auto templates = BindingsTemplates();
  templates["search.html"] = templates["index.html"];
  return templates;
}

// Percent-encodes every byte but the unreserved ones.
std::string Encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string SearchTarget(std::string_view query) { return "/search?q=" + Encoded(query); }

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reset(); }

  void StartServer(std::map<std::string, std::string> templates = SearchTemplates(),
                   std::map<std::string, std::string> extra = {}) {
    auto settings = DefaultSettings(FreePort());
    for (auto& [key, value] : extra) settings[key] = std::move(value);
    server_ =
        std::make_unique<VelmoraServer>(Deployment(std::move(settings), std::move(templates)));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  HttpResponse Fetch(const std::string& target, int status = 200) {
    auto response = Get(server_->Port(), target);
    EXPECT_EQ(response.status, status) << target << ": " << response.body.substr(0, 400);
    return response;
  }

  std::uint64_t Article(const std::string& url, const std::string& title, const std::string& text,
                        const std::string& date = "2024-05-01", bool active = true) {
    ArticleRow row(url, title, date);
    row.text = text;
    row.is_active = active;
    return InsertArticle(db_, row);
  }

  // The URL parts of a search page's hits, in order.
  static std::vector<std::string> Hits(const object& bindings) {
    std::vector<std::string> urls;
    if (!bindings.contains("hits")) return urls;
    for (const auto& hit : bindings.at("hits").as_array()) urls.push_back(Text(hit.at("URL")));
    return urls;
  }

  std::vector<std::string> HitsOf(std::string_view query) {
    return Hits(PageBindings(Fetch(SearchTarget(query))));
  }

  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(SearchTest, TitleMatchesComeFirstThenRankAndOnlyActiveArticles) {
  Article("body-once", "Горы", "<p>Зимой на озере тихо.</p>", "2024-07-01");
  Article("body-often", "Сибирь", "<p>Озеро, озеро и ещё раз озеро: озёрный лёд и вода.</p>",
          "2024-06-01");
  Article("title", "Озеро зимой", "<p>Про лёд.</p>", "2024-01-01");
  Article("draft", "Озеро летом", "<p>Озеро.</p>", "2024-08-01", false);
  Article("other", "Про C++", "<p>Шаблоны и концепты.</p>");
  StartServer();
  const object bindings = PageBindings(Fetch(SearchTarget("озеро")));
  EXPECT_THAT(Hits(bindings), ElementsAre("title", "body-often", "body-once"));
  EXPECT_EQ(Text(bindings.at("searchFound")), "Найдено статей: 3");
  EXPECT_EQ(Text(bindings.at("searchQuery")), "озеро");
  // websearch syntax: a minus leaves out, "or" takes either, quotes a phrase.
  EXPECT_THAT(HitsOf("озёра -лёд"), ElementsAre("body-once"));
  EXPECT_THAT(HitsOf("шаблоны or горы"), ElementsAre("body-once", "other"));
  EXPECT_THAT(HitsOf("\"ещё раз озеро\""), ElementsAre("body-often"));
  EXPECT_THAT(HitsOf("\"озеро ещё\""), IsEmpty());
}

TEST_F(SearchTest, TheExcerptMarksTheWordsAndEscapesEverythingElse) {
  Article("x", "Заметка <b>жирная</b>",
          "<p>Код &lt;script&gt;alert(1)&lt;/script&gt; рядом с озером Байкал &amp; "
          "\xEE\x80\x80поддельная метка\xEE\x80\x81.</p><script>bad()</script>");
  StartServer({});
  const HttpResponse response = Fetch(SearchTarget("байкал"));
  const std::string& body = response.body;
  EXPECT_THAT(body, HasSubstr("<mark>Байкал</mark>"));
  EXPECT_THAT(body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
  EXPECT_THAT(body, HasSubstr("&amp;"));
  EXPECT_THAT(body, Not(HasSubstr("<script>alert")));
  EXPECT_THAT(body, Not(HasSubstr("<script>bad")));
  EXPECT_THAT(body, Not(HasSubstr("<mark>поддельная")));
  EXPECT_THAT(body, HasSubstr("Заметка &lt;b&gt;жирная&lt;/b&gt;"));
  // The box keeps the query, and search engines leave result pages alone.
  EXPECT_THAT(body, HasSubstr("value=\"байкал\""));
  EXPECT_THAT(body, HasSubstr("<meta name=\"robots\" content=\"noindex\">"));
  EXPECT_THAT(body, HasSubstr("<title>Поиск — "));
  // Every page offers the search: the header's box and the description.
  const std::string main = Fetch("/").body;
  EXPECT_THAT(main, HasSubstr("action=\"/search\""));
  EXPECT_THAT(main, HasSubstr("href=\"/opensearch.xml\""));
  EXPECT_THAT(main, Not(HasSubstr("noindex")));
}

TEST_F(SearchTest, HitsArePagedByPageSize) {
  for (int i = 0; i < 5; ++i) {
    Article("a" + std::to_string(i), "Статья " + std::to_string(i), "<p>Общее слово тест.</p>",
            "2024-0" + std::to_string(i + 1) + "-01");
  }
  StartServer(SearchTemplates(), {{"PAGE_SIZE", "2"}});
  const std::string first = SearchTarget("тест");
  struct Case {
    std::string target;
    std::vector<std::string> hits;
    object pagination;
  };
  const Case cases[] = {
      {first,
       {"a4", "a3"},
       {{"page", 1}, {"pages", 3}, {"total", 5}, {"nextURL", first + "&page=2"}}},
      {first + "&page=2",
       {"a2", "a1"},
       {{"page", 2},
        {"pages", 3},
        {"total", 5},
        {"prevURL", first},
        {"nextURL", first + "&page=3"}}},
      {first + "&page=3",
       {"a0"},
       {{"page", 3}, {"pages", 3}, {"total", 5}, {"prevURL", first + "&page=2"}}},
  };
  for (const Case& c : cases) {
    const object bindings = PageBindings(Fetch(c.target));
    EXPECT_EQ(Hits(bindings), c.hits) << c.target;
    EXPECT_EQ(bindings.at("pagination"), c.pagination) << c.target;
  }
  for (const std::string& missing : {first + "&page=4", first + "&page=0", first + "&page=x"}) {
    Fetch(missing, 404);
  }
}

TEST_F(SearchTest, TheDictionaryFollowsTheSiteLanguageAndARebuildKeepsTheLastChange) {
  Article("en", "Running lakes", "<p>The lakes of the north run deep.</p>");
  Article("ru", "Бегущие озёра", "<p>Озёра севера глубоки.</p>");
  const std::string changed = db_.Scalar("SELECT updated_at FROM article WHERE url = 'en'");
  db_.Exec("INSERT INTO site_setting (name, value) VALUES ('language', 'en')");
  EXPECT_EQ(db_.Scalar("SELECT updated_at FROM article WHERE url = 'en'"), changed);
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM article_revision"), "0");
  Article("en-new", "A lake", "<p>Stemmed in English when written.</p>");
  StartServer();
  // English stems: "run" finds "Running", "lake" finds "lakes".
  EXPECT_THAT(HitsOf("run"), ElementsAre("en"));
  EXPECT_EQ(Text(PageBindings(Fetch(SearchTarget("run"))).at("searchFound")), "Articles found: 1");
  // Both titles hold the word; the older one holds it twice.
  EXPECT_THAT(HitsOf("lake"), ElementsAre("en", "en-new"));
  EXPECT_THAT(HitsOf("озеро"), IsEmpty()) << "no Russian stemming in English";

  db_.Exec("DELETE FROM site_setting WHERE name = 'language'");
  StartServer();
  EXPECT_THAT(HitsOf("озеро"), ElementsAre("ru"));
  EXPECT_THAT(HitsOf("бегущий"), ElementsAre("ru"));
}

TEST_F(SearchTest, AMisspeltWordOffersTheTitlesSpeltLikeIt) {
  Article("baikal", "Байкал зимой", "<p>Лёд.</p>");
  Article("draft", "Байкал летом", "<p>Вода.</p>", "2024-05-01", false);
  Article("other", "Про C++", "<p>Шаблоны.</p>");
  StartServer();
  const object bindings = PageBindings(Fetch(SearchTarget("байкл")));
  EXPECT_THAT(Hits(bindings), IsEmpty());
  EXPECT_EQ(Text(bindings.at("searchNothing")), "По запросу «байкл» ничего не нашлось");
  EXPECT_EQ(Text(bindings.at("searchDidYouMean")), "Возможно, вы искали:");
  ASSERT_EQ(bindings.at("similar").as_array().size(), 1u);
  EXPECT_EQ(Text(bindings.at("similar").as_array()[0].at("URL")), "baikal");
  // Nothing near either: no offer.
  EXPECT_FALSE(PageBindings(Fetch(SearchTarget("квазар"))).contains("similar"));
}

TEST_F(SearchTest, TheOpenSearchDescriptionNamesTheSearchAddress) {
  StartServer(SearchTemplates(), {{"SITE_URL", "https://blog.example"}});
  const HttpResponse response = Fetch("/opensearch.xml");
  EXPECT_THAT(response.Header("Content-Type").value_or(""),
              HasSubstr("application/opensearchdescription+xml"));
  EXPECT_THAT(response.body, HasSubstr("template=\"https://blog.example/search?q={searchTerms}\""));
  // A real XML parser reads it.
  const std::string path = ::testing::TempDir() + "/opensearch.xml";
  std::ofstream(path) << response.body;
  EXPECT_EQ(std::system(("xmllint --noout " + path).c_str()), 0) << response.body;
}

TEST_F(SearchTest, AnEmptyQueryAsksForWordsWithoutAStatement) {
  Article("a", "Статья", "<p>Текст.</p>");
  StartServer();
  StatementLog log(db_);
  for (const char* target : {"/search", "/search?q=", "/search?q=%20%20%09"}) {
    const object bindings = PageBindings(Fetch(target));
    EXPECT_TRUE(bindings.contains("searchPrompt")) << target;
    EXPECT_THAT(Hits(bindings), IsEmpty()) << target;
  }
  EXPECT_THAT(log.Since(), IsEmpty());
}

// The article page's own statements, as a miss sends them.
const std::vector<std::string> kArticlePage = {
    "SELECT id, url, publish_time, title, image, text, preview_text, meta_keywords, meta_desc, "
    "is_active FROM article WHERE url = $1 LIMIT 1",
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id IN (SELECT id FROM article WHERE is_active = true) GROUP BY t.id",
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 "
    "ORDER BY publish_time DESC"};

class RelatedArticlesTest : public SearchTest {
 protected:
  // "src" carries the tags go and db; others share both, one or none of
  // them, or a word of its title.
  void SetUp() override {
    SearchTest::SetUp();
    const auto go = InsertTag(db_, "Go", "go");
    const auto dbt = InsertTag(db_, "DB", "db");
    const auto other = InsertTag(db_, "Other", "other");
    const auto src = Article("src", "Индексы PostgreSQL", "<p>Текст.</p>", "2024-05-01");
    LinkTag(db_, src, go);
    LinkTag(db_, src, dbt);
    const auto both = Article("two-tags", "Обе", "<p>Первое.</p>", "2024-01-01");
    LinkTag(db_, both, go);
    LinkTag(db_, both, dbt);
    LinkTag(db_, Article("one-tag", "Одна", "<p>Второе.</p>", "2024-02-01"), dbt);
    LinkTag(db_, Article("other-tag", "Чужая", "<p>Третье.</p>", "2024-03-01"), other);
    Article("title-word", "Слово", "<p>Заметка про индексы.</p>", "2023-01-01");
    const auto draft = Article("draft", "Черновик", "<p>Индексы.</p>", "2024-06-01", false);
    LinkTag(db_, draft, go);
    LinkTag(db_, draft, dbt);
  }

  // The texts of the statements `target` sent.
  std::vector<std::string> Sent(const std::string& target) {
    log_.Since();
    Fetch(target);
    std::vector<std::string> texts;
    for (const auto& statement : log_.Since()) texts.push_back(statement.text);
    return texts;
  }

  StatementLog log_{db_};
};

TEST_F(RelatedArticlesTest, OnTheArticlePageEndsWithTheMostAlikeInOneStatementMore) {
  db_.Exec("INSERT INTO site_setting (name, value) VALUES ('related_articles', 'on')");
  StartServer();
  const auto sent = Sent("/article/src");
  ASSERT_EQ(sent.size(), kArticlePage.size() + 1);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.end() - 1), kArticlePage);
  EXPECT_THAT(sent.back(), HasSubstr("search_vector"));
  const object bindings = PageBindings(Fetch("/article/src"));
  std::vector<std::string> related;
  for (const auto& preview : bindings.at("relatedArticles").as_array()) {
    related.push_back(Text(preview.at("URL")));
  }
  EXPECT_THAT(related, ElementsAre("two-tags", "one-tag", "title-word"));
  // Cached with the page: a hit sends nothing.
  EXPECT_THAT(Sent("/article/src"), IsEmpty());
}

TEST_F(RelatedArticlesTest, OffTheArticlePageSendsItsOwnStatementsOnly) {
  for (const char* row : {"", "off"}) {
    SCOPED_TRACE(std::string("related_articles=") + row);
    db_.Exec("DELETE FROM site_setting");
    if (*row != '\0') {
      db_.Exec(std::string("INSERT INTO site_setting (name, value) VALUES ('related_articles', '") +
               row + "')");
    }
    StartServer();
    EXPECT_EQ(Sent("/article/two-tags"), kArticlePage);
    EXPECT_FALSE(PageBindings(Fetch("/article/two-tags")).contains("relatedArticles"));
  }
}

// Lines of the PostgreSQL log written since `offset` that report an error.
std::vector<std::string> LoggedErrors(std::uintmax_t offset) {
  std::ifstream log(RequiredEnv("VELMORA_TEST_PG_LOG"));
  log.seekg(static_cast<std::streamoff>(offset));
  std::vector<std::string> errors;
  for (std::string line; std::getline(log, line);) {
    if (line.find("ERROR:") != std::string::npos) errors.push_back(line);
  }
  return errors;
}

std::uintmax_t LogSize() {
  std::ifstream log(RequiredEnv("VELMORA_TEST_PG_LOG"), std::ios::ate);
  return static_cast<std::uintmax_t>(log.tellg());
}

TEST_F(SearchTest, HostileQueriesGetAPageOrARefusalAndNoStatementFails) {
  Article("a", "Байкал", "<p>Озеро &amp; лёд, 'кавычки' и \"ещё\".</p>");
  StartServer({});
  std::string thousand_words;
  for (int i = 0; i < 1000; ++i) thousand_words += "w ";
  struct Case {
    std::string name;
    std::string target;
    int status;
  };
  const Case cases[] = {
      {"empty", "/search?q=", 200},
      {"spaces", "/search?q=+++", 200},
      // What the request head's limit (8 KiB) lets through.
      {"7 KB", SearchTarget(std::string(7 * 1024, 'x')), 400},
      {"invalid UTF-8", "/search?q=%FF%FE%C3", 400},
      {"overlong UTF-8", "/search?q=%C0%AF", 400},
      {"NUL", "/search?q=a%00b", 400},
      {"lone quote", SearchTarget("\""), 200},
      {"apostrophe", SearchTarget("'"), 200},
      {"lone minus", SearchTarget("-"), 200},
      {"or or", SearchTarget("or or"), 200},
      {"operators", SearchTarget("!&|():* <-> \\"), 200},
      {"tsquery syntax", SearchTarget("a:* & !b | (c <-> d)"), 200},
      {"SQL", SearchTarget("'; DROP TABLE article; --"), 200},
      {"SQL union", SearchTarget("1' OR '1'='1' UNION SELECT password FROM \"user\" --"), 200},
      {"script", SearchTarget("<script>alert(1)</script>"), 200},
      {"stop words only", SearchTarget("и в на"), 200},
      {"a very long word", SearchTarget(std::string(250, 'z')), 200},
      {"thousand words", SearchTarget(thousand_words), 400},
      {"repeated q", "/search?q=%D0%B1%D0%B0%D0%B9%D0%BA%D0%B0%D0%BB&q=x", 200},
  };
  const std::uintmax_t offset = LogSize();
  for (const Case& c : cases) {
    const HttpResponse response = Fetch(c.target, c.status);
    EXPECT_THAT(response.body, Not(HasSubstr("<script>alert"))) << c.name;
    if (c.status == 400) {
      EXPECT_THAT(response.body, HasSubstr("Неверный запрос")) << c.name;
    }
  }
  EXPECT_THAT(ErrorRecords(server_->Process().Stdout()), IsEmpty());
  EXPECT_THAT(LoggedErrors(offset), IsEmpty());
  // The table is still there.
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM article"), "1");
}

}  // namespace
}  // namespace e2e
