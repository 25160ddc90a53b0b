// The main and tag pages split by PAGE_SIZE, through the real binary and
// database: which previews each page holds, which page numbers exist, what
// the pages send to PostgreSQL and how they are cached; without PAGE_SIZE
// everything stays as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/site_fixture.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using boost::json::array;
using boost::json::object;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the server over a small set of articles and checks paging from three sides: the bindings of
// a page, the statements PostgreSQL logged and the theme's HTML. A test picks its settings with
// StartServer, then asks through Fetch, which also checks the status; Statements wraps a Fetch
// between two reads of the log. The texts here are compared literally, so rewording a query in the
// server fails these tests even when its rows stay the same. PAGE_SIZE decides which set applies:
// whole lists without it, a count and a window with it.
constexpr const char* kAllPreview =
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 "
    "ORDER BY publish_time DESC";
constexpr const char* kCount = "SELECT count(*) FROM article WHERE is_active = $1";
// The id breaks ties between equal publish times. Without it their order is not fixed, and two
// separate LIMIT/OFFSET reads could repeat one row and skip another. $2 is the page size and $3
// the number of rows to skip.
constexpr const char* kWindow =
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 "
    "ORDER BY publish_time DESC, id DESC LIMIT $2 OFFSET $3";
constexpr const char* kTagByURL = "SELECT id, url, tag FROM tag WHERE url = $1 LIMIT 1";
constexpr const char* kPreviewByTagID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
    "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 "
    "ORDER BY a.publish_time DESC";
// Has the same join and conditions as the window below; if they differed, the total would not
// match the rows that the pages show.
constexpr const char* kTagCount =
    "SELECT count(*) FROM article a, article_tag at WHERE a.is_active = true AND "
    "at.article_id = a.id AND at.tag_id = $1";
constexpr const char* kTagWindow =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
    "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 "
    "ORDER BY a.publish_time DESC, a.id DESC LIMIT $2 OFFSET $3";

// Seeds the rows before each test and leaves starting the server to the test. log_ is built from
// db_, so db_ must stay declared before it.
class PaginationTest : public ::testing::Test {
 protected:
  // Five active articles, the middle three published on one day, and a
  // draft; the tag "go" carries three of them and the draft.
  void SetUp() override {
    db_.Reset();
    const auto go = InsertTag(db_, "Go", "go");
    InsertTag(db_, "Empty", "empty");
    // a1, a2 and a3 share a day, so the id alone orders them. With pages of two the tie crosses a
    // page border: a4 and a3 on page 1, a2 and a1 on page 2.
    const char* const dates[] = {"2024-01-01", "2024-02-02", "2024-02-02", "2024-02-02",
                                 "2024-03-03"};
    for (int i = 0; i < 5; ++i) {
      const auto id = InsertArticle(db_, ArticleRow("a" + std::to_string(i), "A", dates[i]));
      // True for i = 0, 2 and 4, so a0, a2 and a4 carry the tag.
      if (i % 2 == 0) LinkTag(db_, id, go);
    }
    ArticleRow draft("draft", "Draft", "2025-01-01");
    draft.is_active = false;
    // The draft is the newest row and tagged. A query that forgot is_active would put it first and
    // raise the totals from 5 to 6 and from 3 to 4.
    LinkTag(db_, InsertArticle(db_, draft), go);
  }

  // An empty value in `overrides` leaves its key out.
  void StartServer(std::map<std::string, std::string> overrides,
                   std::map<std::string, std::string> templates = BindingsTemplates()) {
    auto settings = DefaultSettings(FreePort());
    for (auto& [key, value] : overrides) {
      if (value.empty()) {
        settings.erase(key);
      } else {
        // overrides is the function's own copy, so its values can be moved out.
        settings[key] = std::move(value);
      }
    }
    server_ =
        std::make_unique<VelmoraServer>(Deployment(std::move(settings), std::move(templates)));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  HttpResponse Fetch(const std::string& target, int status = 200) {
    auto response = Get(server_->Port(), target);
    EXPECT_EQ(response.status, status) << target << ": " << response.body;
    return response;
  }

  // The URL parts of a page's previews, in order.
  static std::vector<std::string> Urls(const object& bindings) {
    std::vector<std::string> urls;
    for (const auto& preview : bindings.at("articles").as_array()) {
      urls.push_back(Text(preview.at("URL")));
    }
    return urls;
  }

  // The statements `target` sent, with their parameters.
  std::vector<std::string> Statements(const std::string& target, int status = 200) {
    // Discards what was logged earlier, such as the inserts of SetUp, so the second read starts at
    // this request.
    log_.Since();
    Fetch(target, status);
    std::vector<std::string> sent;
    for (const auto& statement : log_.Since()) {
      // The parentheses are needed because ?: binds more loosely than +. A statement with
      // parameters becomes "text | $1 = 't'"; one without stays the bare text.
      sent.push_back(statement.text + (statement.parameters.empty() ? "" : " | ") +
                     statement.parameters);
    }
    return sent;
  }

  TestDatabase db_;
  StatementLog log_{db_};
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(PaginationTest, PagesSplitTheListInItsOrderAndCountTheWhole) {
  // The empty expiration removes that setting and so turns the cache off. "/?page=1" and "/" are
  // then two separate reads, and comparing them means something.
  StartServer({{"PAGE_SIZE", "2"}, {"CACHE_DEFAULT_EXPIRATION", ""}});
  const auto all = Urls(PageBindings(Fetch("/?page=1")));
  ASSERT_EQ(all.size(), 2u);
  struct Case {
    std::string target;
    std::size_t size;
    object pagination;
  };
  // pages is the total divided by the size, rounded up: 5 by 2 gives 3, 3 by 2 gives 2, and a
  // total of 0 still gives 1. The link back to page 1 is the bare path, and a neighbour that does
  // not exist has no key at all.
  const Case cases[] = {
      {"/", 2, {{"page", 1}, {"pages", 3}, {"total", 5}, {"nextURL", "/?page=2"}}},
      {"/?page=2",
       2,
       {{"page", 2}, {"pages", 3}, {"total", 5}, {"prevURL", "/"}, {"nextURL", "/?page=3"}}},
      {"/?page=3", 1, {{"page", 3}, {"pages", 3}, {"total", 5}, {"prevURL", "/?page=2"}}},
      {"/tag/go", 2, {{"page", 1}, {"pages", 2}, {"total", 3}, {"nextURL", "/tag/go?page=2"}}},
      {"/tag/go?page=2", 1, {{"page", 2}, {"pages", 2}, {"total", 3}, {"prevURL", "/tag/go"}}},
      // Page 1 of an empty list is a page.
      {"/tag/empty", 0, {{"page", 1}, {"pages", 1}, {"total", 0}}},
  };
  std::vector<std::string> main_pages;
  std::vector<std::string> tag_pages;
  for (const Case& c : cases) {
    const object bindings = PageBindings(Fetch(c.target));
    EXPECT_EQ(bindings.at("pagination"), c.pagination) << c.target;
    const auto urls = Urls(bindings);
    EXPECT_EQ(urls.size(), c.size) << c.target;
    // Targets other than /tag/go select main_pages here, so the next line has to leave /tag/empty
    // out.
    auto& pages = c.target.starts_with("/tag/go") ? tag_pages : main_pages;
    if (!c.target.starts_with("/tag/empty")) pages.insert(pages.end(), urls.begin(), urls.end());
  }
  // Every active article once, newest first; equal days in one order.
  EXPECT_THAT(main_pages, ElementsAre("a4", "a3", "a2", "a1", "a0"));
  EXPECT_THAT(tag_pages, ElementsAre("a4", "a2", "a0"));
  EXPECT_EQ(Urls(PageBindings(Fetch("/"))), all) << "?page=1 is the first page";

  // Numbers outside the range are not clamped to a page that exists. Other spellings of a number,
  // such as +2 or 02, are refused too, as is one too long for 64 bits. An unknown tag stays a 404
  // even with page 1.
  for (const char* missing :
       {"/?page=4", "/?page=0", "/?page=-1", "/?page=+2", "/?page=02", "/?page=", "/?page=2x",
        "/?page=two", "/?page=99999999999999999999999", "/tag/go?page=3", "/tag/empty?page=2",
        "/tag/nope?page=1"}) {
    EXPECT_EQ(Text(PageBindings(Fetch(missing, 404)).at("pageTitle")), "Страница не найдена")
        << missing;
  }
}

TEST_F(PaginationTest, APageSendsTheCountAndOneWindowAndIsCachedUnderItsNumber) {
  StartServer({{"PAGE_SIZE", "2"}});
  const std::string tag_id = db_.Scalar("SELECT id FROM tag WHERE url = 'go'");
  // The count comes first because it tells whether the page exists. The window for page 2 then
  // skips (2 - 1) * 2 = 2 rows.
  EXPECT_THAT(Statements("/?page=2"),
              ElementsAre(std::string(kCount) + " | $1 = 't'",
                          std::string(kWindow) + " | $1 = 't', $2 = '2', $3 = '2'"));
  EXPECT_THAT(
      Statements("/tag/go?page=2"),
      ElementsAre(std::string(kTagByURL) + " | $1 = 'go'",
                  std::string(kTagCount) + " | $1 = '" + tag_id + "'",
                  std::string(kTagWindow) + " | $1 = '" + tag_id + "', $2 = '2', $3 = '2'"));
  // Past the last page the window is never read; a malformed number reads
  // nothing at all.
  EXPECT_THAT(Statements("/?page=9", 404), ElementsAre(std::string(kCount) + " | $1 = 't'"));
  EXPECT_THAT(Statements("/?page=x", 404), IsEmpty());

  // Each page is cached on its own; ?page=1 is the page without it.
  EXPECT_THAT(Statements("/?page=2"), IsEmpty());
  EXPECT_THAT(Statements("/tag/go?page=2"), IsEmpty());
  // Page 2 is stored by now but page 1 is not, so this request reads the database and stores the
  // entry that "/?page=1" finds next.
  EXPECT_THAT(Statements("/"), Not(IsEmpty()));
  EXPECT_THAT(Statements("/?page=1"), IsEmpty());
  EXPECT_THAT(Statements("/?page=3"), Not(IsEmpty()));
}

TEST_F(PaginationTest, WithoutPageSizeTheListsAndTheirStatementsAreAsBefore) {
  const std::string tag_id = db_.Scalar("SELECT id FROM tag WHERE url = 'go'");
  // The empty value leaves the key out and "0" passes it; both turn paging off. The second pass
  // starts a new server, whose empty cache lets the first requests reach the database again.
  for (const char* page_size : {"", "0"}) {
    SCOPED_TRACE(std::string("PAGE_SIZE=") + page_size);
    StartServer({{"PAGE_SIZE", page_size}});
    EXPECT_THAT(Statements("/?page=2"), ElementsAre(std::string(kAllPreview) + " | $1 = 't'"));
    EXPECT_THAT(Statements("/tag/go?page=x"),
                ElementsAre(std::string(kTagByURL) + " | $1 = 'go'",
                            std::string(kPreviewByTagID) + " | $1 = '" + tag_id + "'"));
    // The page number is no part of the key: the same page, cached.
    for (const char* target : {"/", "/?page=0", "/tag/go", "/tag/go?page=9"}) {
      EXPECT_THAT(Statements(target), IsEmpty()) << target;
      // A second request for the same target, made for its bindings, since Statements returns just
      // what was sent.
      const object bindings = PageBindings(Fetch(target));
      EXPECT_EQ(Urls(bindings).size(), std::string_view(target).starts_with("/tag") ? 3u : 5u)
          << target;
      EXPECT_FALSE(bindings.contains("pagination")) << target;
    }
  }
}

TEST_F(PaginationTest, TheThemeLinksNeighboursInThePageAndTheHead) {
  StartServer({{"PAGE_SIZE", "2"}, {"SITE_URL", "https://blog.example"}}, {});
  const std::string middle = Fetch("/?page=2").body;
  const std::string head = middle.substr(0, middle.find("</head>"));
  EXPECT_THAT(head, HasSubstr("<link rel=\"canonical\" href=\"https://blog.example/?page=2\">"));
  EXPECT_THAT(head, HasSubstr("<link rel=\"prev\" href=\"/\">"));
  EXPECT_THAT(head, HasSubstr("<link rel=\"next\" href=\"/?page=3\">"));
  EXPECT_THAT(middle, HasSubstr("Публикаций: 5</p>"));
  EXPECT_THAT(middle, HasSubstr("href=\"/\" rel=\"prev\">"));
  EXPECT_THAT(middle, HasSubstr("href=\"/?page=3\" rel=\"next\">"));
  EXPECT_THAT(middle, HasSubstr("Страница 2 из 3"));

  const std::string first = Fetch("/?page=1").body;
  EXPECT_THAT(first, HasSubstr("<link rel=\"canonical\" href=\"https://blog.example/\">"));
  EXPECT_THAT(first, Not(HasSubstr("rel=\"prev\"")));
  const std::string tag_last = Fetch("/tag/go?page=2").body;
  EXPECT_THAT(tag_last, HasSubstr("<link rel=\"prev\" href=\"/tag/go\">"));
  EXPECT_THAT(tag_last, Not(HasSubstr("rel=\"next\"")));
  EXPECT_THAT(tag_last, HasSubstr("Публикаций: 3</p>"));
  // A list of one page has no pager.
  db_.Exec(
      "DELETE FROM article_tag WHERE article_id IN (SELECT id FROM article WHERE url <> 'a0')");
  EXPECT_THAT(Fetch("/tag/go").body, Not(HasSubstr("class=\"pager\"")));
  EXPECT_THAT(middle, HasSubstr("class=\"pager\""));
}

}  // namespace
}  // namespace e2e
