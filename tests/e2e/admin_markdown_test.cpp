// Markdown articles and the author's previews against the real binary and
// database: a save stores the HTML where pages read it and keeps the source
// aside with exactly one extra statement; the editor's preview answers the
// fragment; the draft preview shows any article on the public template and
// is never cached.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
namespace json = boost::json;

constexpr const char* kSource = "# Заголовок\n\n| a | b |\n|---|---|\n| 1 | 2 |\n";
// The table and the heading's id, transliterated to Latin letters, must both match byte for byte,
// as tests compare the whole string.
constexpr const char* kSourceHTML =
    "<h1 id=\"zagolovok\">Заголовок</h1>\n<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n"
    "</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n</table>\n";

// A `format` of nullopt leaves the field out altogether, which is a different case from sending
// "html": the edit test expects the stored source to survive the first and be deleted by the
// second.
Fields Form(const std::string& text, std::optional<std::string> format,
            const std::string& url = "md-article") {
  Fields fields = {{"title", "Статья"},   {"image", "/images/cover.svg"},
                   {"url", url},          {"text", text},
                   {"is_active", "true"}, {"publish_time", "2024-05-06"}};
  if (format) fields.emplace_back("format", *format);
  return fields;
}

// A Markdown list of `bytes` bytes, one short item a line.
std::string ListOf(size_t bytes) {
  std::string source;
  while (source.size() + 4 <= bytes) source += "- a\n";
  source.append(bytes - source.size(), 'a');
  return source;
}

constexpr const char* kTooLarge =
    "Текст в Markdown длиннее 512 КиБ: разделите статью на части или сохраните её как HTML";

class MarkdownTest : public AdminTest {
 protected:
  void SetUp() override {
    // The base SetUp calls db_.Reset(), so the tag goes in after it. Tests refer to this row as
    // tag 1.
    AdminTest::SetUp();
    db_.Exec("INSERT INTO tag (tag, url) VALUES ('Тег', 'tag')");
  }

  // Each test calls this itself, because the choice of templates has to be made before the server
  // starts.
  void Start(bool real_templates = false) {
    StartServer({}, real_templates);
    SignIn();
  }

  std::string StoredText(int id) {
    return db_.Scalar("SELECT text FROM article WHERE id = " + std::to_string(id));
  }
  // The stored source, "<none>" when the article has none.
  std::string StoredSource(int id) {
    return db_.Scalar("SELECT coalesce((SELECT markdown FROM article_source WHERE article_id = " +
                      std::to_string(id) + "), '<none>')");
  }
  int Count(const std::string& table) {
    return std::stoi(db_.Scalar("SELECT count(*) FROM " + table));
  }
};

// The first three words of a statement.
std::string Head(const std::string& text) {
  // For "INSERT INTO article (url" the spaces are found at 6, 11 and 19, which gives "INSERT INTO
  // article". For "COMMIT" the first search gives npos, the loop stops and substr returns the
  // whole text.
  std::size_t end = 0;
  for (int words = 0; words < 3 && end != std::string::npos; ++words) {
    // The first search starts at 0, later ones just past the last space found.
    end = text.find(' ', end == 0 ? 0 : end + 1);
  }
  return text.substr(0, end);
}

// The statements from BEGIN to COMMIT, each by its first words.
std::vector<std::string> Transaction(const std::vector<Statement>& statements) {
  std::vector<std::string> inside;
  bool open = false;
  for (const auto& s : statements) {
    // Opening is tested before the push and closing after it, so BEGIN and COMMIT are both in the
    // list. Only a statement that is exactly "COMMIT" closes the span, and several transactions
    // would run together in one list.
    if (s.text.starts_with("BEGIN")) open = true;
    if (open) inside.push_back(Head(s.text));
    if (s.text == "COMMIT") open = false;
  }
  return inside;
}

// Looks at every statement, inside a transaction or not, and keeps the full text, so it catches
// what Transaction() leaves out.
std::vector<std::string> SourceStatements(const std::vector<Statement>& statements) {
  std::vector<std::string> found;
  for (const auto& s : statements) {
    if (s.text.find("article_source") != std::string::npos) found.push_back(s.text);
  }
  return found;
}

// Follows one article through the save, the public page and the edit page. The source row refers
// to the article by id, so the article's own INSERT comes first in the expected order.
TEST_F(MarkdownTest, AMarkdownArticleStoresItsHTMLAndKeepsItsSourceAfterTheLinks) {
  Start();
  Fields fields = Form(kSource, "markdown");
  // Linking the tag from SetUp adds the article_tag INSERT, which lets the test see that the
  // source is written after the links.
  fields.emplace_back("tag", "1");
  // Created after Start(), so that the sign-in is not part of what is examined.
  StatementLog log(db_);
  ASSERT_EQ(Post("/admin/article/add", fields).status, 302);
  EXPECT_EQ(StoredText(1), kSourceHTML);
  EXPECT_EQ(StoredSource(1), kSource);
  const auto statements = log.Since();
  EXPECT_THAT(Transaction(statements),
              ElementsAre("BEGIN ISOLATION LEVEL", "INSERT INTO article", "INSERT INTO article_tag",
                          "INSERT INTO article_source", "COMMIT"))
      << Texts(statements);
  // StoredSource() has just queried article_source as well, yet the INSERT must stand alone here:
  // the log holds what the server sent, not the fixture's own queries.
  EXPECT_THAT(SourceStatements(statements),
              ElementsAre("INSERT INTO article_source (article_id,markdown) VALUES ($1,$2) ON "
                          "CONFLICT (article_id) DO UPDATE SET markdown = EXCLUDED.markdown"));

  // The public page shows the HTML.
  const auto page = Get("/article/md-article");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(Bindings(page).at("article").at("Text"), json::value(kSourceHTML));

  // The edit page shows the source, read with one statement after the others.
  const auto edit = Get("/admin/article/edit/1");
  ASSERT_EQ(edit.status, 200);
  const auto form = Bindings(edit).at("form");
  EXPECT_EQ(form.at("Format"), "markdown");
  EXPECT_EQ(form.at("Text"), json::value(kSource));
  // This second Since() must return only what came after the first, otherwise the INSERT from the
  // save would be counted below.
  const auto reads = log.Since();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back().text,
            "SELECT article_id, markdown FROM article_source WHERE article_id = $1");
  // The reads cover both pages. With one article_source statement in all, and that one last, the
  // public page cannot have touched the table.
  EXPECT_THAT(SourceStatements(reads), ::testing::SizeIs(1)) << Texts(reads);
}

TEST_F(MarkdownTest, EachFormatOfAnEditSendsItsOwnLastStatement) {
  Start();
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES "
      "('md-article', 'Статья', now(), '<p>old</p>', true, '/i.svg');"
      "INSERT INTO article_source VALUES (1, 'old')");
  struct Case {
    const char* name;
    std::optional<std::string> format;
    std::string text;
    // The statement after the UPDATE inside the transaction, before the
    // cache notice that ends it; empty: none.
    std::string last;
    std::string stored_text;
    std::string stored_source;
  };
  const Case cases[] = {
      {"Markdown replaces the source", "markdown", "~~x~~", "INSERT INTO article_source",
       "<p><del>x</del></p>\n", "~~x~~"},
      {"a form without format is HTML and leaves the source", std::nullopt, "<p>as is</p>", "",
       "<p>as is</p>", "~~x~~"},
      {"HTML drops the source", "html", "~~y~~", "DELETE FROM article_source", "~~y~~", "<none>"},
      {"HTML without a source deletes nothing there", "html", "<p>z</p>",
       "DELETE FROM article_source", "<p>z</p>", "<none>"},
      {"back to Markdown", "markdown", "*k*", "INSERT INTO article_source", "<p><em>k</em></p>\n",
       "*k*"},
  };
  for (const Case& c : cases) {
    StatementLog log(db_);
    ASSERT_EQ(Post("/admin/article/edit/1", Form(c.text, c.format)).status, 302) << c.name;
    const auto statements = log.Since();
    std::vector<std::string> expected = {"BEGIN ISOLATION LEVEL", "UPDATE article SET"};
    if (!c.last.empty()) expected.push_back(c.last);
    expected.push_back("SELECT pg_notify($1, $2)");
    expected.push_back("COMMIT");
    EXPECT_EQ(Transaction(statements), expected) << c.name << "\n" << Texts(statements);
    if (c.last.empty()) {
      EXPECT_THAT(SourceStatements(statements), IsEmpty()) << c.name;
    }
    EXPECT_EQ(StoredText(1), c.stored_text) << c.name;
    EXPECT_EQ(StoredSource(1), c.stored_source) << c.name;
  }
  // Deleting the article takes its source with it.
  db_.Exec("INSERT INTO article_source VALUES (1, 'again') ON CONFLICT DO NOTHING");
  ASSERT_EQ(Post("/admin/article/delete/1", {}).status, 302);
  EXPECT_EQ(Count("article_source"), 0);
}

TEST_F(MarkdownTest, TheRulesJudgeTheHTMLASourceStandsFor) {
  Start();
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"blank source", "  \n\n\t\n", "Поле «Текст» обязательно для заполнения"},
      {"a link definition alone", "[x]: /somewhere\n", "Поле «Текст» обязательно для заполнения"},
      {"invalid UTF-8 is not mended", "*a* \xFF", "Поле «Текст» содержит недопустимые символы"},
      // A million-item list would take the server's memory to convert.
      {"a source past the conversion limit", ListOf(512 * 1024 + 1), kTooLarge},
  };
  for (const Case& c : cases) {
    const auto response = Post("/admin/article/add", Form(c.text, "markdown"));
    ASSERT_EQ(response.status, 200) << c.name;
    const auto bindings = Bindings(response);
    EXPECT_EQ(bindings.at("errors"), (json::object{{"ArticleForm.Text", c.error}})) << c.name;
    // The author gets the source back, in Markdown mode (the JSON printer
    // shows an invalid byte as U+FFFD).
    EXPECT_THAT(std::string(bindings.at("form").at("Text").as_string()),
                ::testing::StartsWith(c.text.substr(0, 4)))
        << c.name;
    EXPECT_EQ(bindings.at("form").at("Format"), "markdown") << c.name;
  }
  EXPECT_EQ(Count("article"), 0);
  EXPECT_EQ(Count("article_source"), 0);
}

TEST_F(MarkdownTest, APreviewPastTheConversionLimitIsRefusedWithItsReason) {
  Start();
  const auto refused =
      Post("/admin/preview", {{"text", ListOf(512 * 1024 + 1)}, {"format", "markdown"}});
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, kTooLarge);
  EXPECT_EQ(refused.Header("Content-Type"), "text/plain; charset=utf-8");
  // The limit is the converter's: HTML is sent back as it is.
  const auto html = Post("/admin/preview", {{"text", ListOf(512 * 1024 + 1)}, {"format", "html"}});
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(Post("/admin/preview", {{"text", ListOf(512 * 1024)}, {"format", "markdown"}}).status,
            200);
}

TEST_F(MarkdownTest, ThePreviewAnswersTheFragmentAndNothingElse) {
  Start();
  struct Case {
    const char* name;
    Fields fields;
    std::string body;
  };
  // The body must equal the fragment exactly, with no layout around it. A request without fields
  // is no error and gives an empty body.
  const Case cases[] = {
      {"Markdown", {{"text", kSource}, {"format", "markdown"}}, kSourceHTML},
      {"HTML as it is", {{"text", "<p>**x**</p>"}, {"format", "html"}}, "<p>**x**</p>"},
      {"no format is HTML", {{"text", "**x**"}}, "**x**"},
      {"script kept for the sandbox",
       {{"text", "<script>alert(1)</script>"}, {"format", "markdown"}},
       "<script>alert(1)</script>\n"},
      {"nothing", {}, ""},
  };
  // One log spans all the cases, so the check after the loop also shows that recognising the
  // signed-in author sends no SQL.
  StatementLog log(db_);
  for (const Case& c : cases) {
    const auto response = Post("/admin/preview", c.fields);
    ASSERT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    // Header() gives an optional, and an absent header compares unequal to the text, so it fails
    // here without a separate check.
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8") << c.name;
    EXPECT_EQ(response.Header("Cache-Control"), "no-store") << c.name;
    // Scripts from the author's text stay in the body. The sandbox directive, given without
    // allow-scripts, stops a browser from running them when the answer is opened as a page.
    EXPECT_EQ(response.Header("Content-Security-Policy"), "sandbox; default-src 'none'") << c.name;
  }
  EXPECT_THAT(Texts(log.Since()), IsEmpty()) << "a preview reads and writes nothing";

  // Without the cookie: the sign-in page, like every administration route.
  testing_support::HttpRequest anonymous;
  // Built by hand because Post() would attach the cookie.
  anonymous.method = "POST";
  anonymous.target = "/admin/preview";
  anonymous.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  anonymous.body = "text=x&format=markdown";
  const auto refused = testing_support::Send(Port(), anonymous);
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.Header("Location"), "/admin/login");
}

TEST_F(MarkdownTest, TheDraftPreviewShowsAnyArticleAndIsNeverCached) {
  Start();
  // The row is written straight to the database with is_active false, so the same article can be
  // requested by its preview and by its public address.
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES "
      "('draft', 'Черновая', '2024-03-05 10:00:00+00', '<p>Первый</p>', false, '/i.svg')");
  const auto first = Get("/admin/article/preview/1");
  ASSERT_EQ(first.status, 200);
  const auto bindings = Bindings(first);
  // The draftPreview binding tells the shared article template that this is a preview.
  EXPECT_EQ(bindings.at("draftPreview"), true);
  EXPECT_EQ(bindings.at("article").at("Text"), "<p>Первый</p>");
  EXPECT_EQ(bindings.at("article").at("IsActive"), false);
  EXPECT_EQ(first.Header("Cache-Control"), "no-store");
  // The public page still hides the draft.
  EXPECT_EQ(Get("/article/draft").status, 404);

  // A change shows at once: the preview keeps nothing.
  db_.Exec("UPDATE article SET text = '<p>Второй</p>' WHERE id = 1");
  // The UPDATE went past the server, which had no request to tell it of a change. A preview kept
  // in memory would still show the first text.
  EXPECT_EQ(Bindings(Get("/admin/article/preview/1")).at("article").at("Text"), "<p>Второй</p>");
  EXPECT_EQ(Get("/admin/article/preview/9").status, 404);
}

TEST_F(MarkdownTest, TheRealTemplatesShowDraftsTheSwitchAndTheBanner) {
  // The real templates print ordinary markup, so this test searches the page bodies instead of
  // calling Bindings().
  Start(/*real_templates=*/true);
  // Article 1 is a draft without a source and article 2 is published with one, so the list and the
  // editor each meet both states.
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES "
      "('draft', 'Черновая', '2024-03-05 10:00:00+00', '<p>Текст</p>', false, '/i.svg'),"
      "('live', 'Вышедшая', '2024-03-04 10:00:00+00', '<p>Текст</p>', true, '/i.svg');"
      "INSERT INTO article_source VALUES (2, '# Из Markdown')");

  const auto list = Get("/admin");
  ASSERT_EQ(list.status, 200);
  // One draft mark, in the draft's row.
  const auto draft_row = list.body.find("/admin/article/edit/1");
  // Comparing offsets places the mark: it must come after the draft's edit link and before the
  // live article's. This needs the draft to be listed first, and its publish time is a day later.
  const auto live_row = list.body.find("/admin/article/edit/2");
  const auto mark = list.body.find(">Черновик</span>");
  ASSERT_NE(mark, std::string::npos);
  EXPECT_LT(draft_row, mark);
  EXPECT_LT(mark, live_row);
  // Searching on from mark + 1 shows that there is no second mark further down.
  EXPECT_EQ(list.body.find(">Черновик</span>", mark + 1), std::string::npos);
  EXPECT_THAT(list.body, HasSubstr("href=\"/admin/article/preview/1\""));

  // A new article starts in Markdown. An existing one opens in Markdown only if it has a stored
  // source, so article 1 opens as HTML and article 2 as Markdown.
  const struct {
    const char* target;
    const char* checked;
  } editors[] = {
      {"/admin/article/add", "value=\"markdown\" checked"},
      {"/admin/article/edit/1", "value=\"html\" checked"},
      {"/admin/article/edit/2", "value=\"markdown\" checked"},
  };
  for (const auto& e : editors) {
    const auto page = Get(e.target);
    ASSERT_EQ(page.status, 200) << e.target;
    EXPECT_THAT(page.body, HasSubstr(e.checked)) << e.target;
    EXPECT_THAT(page.body,
                HasSubstr("<iframe class=\"preview-frame\" id=\"preview-frame\" sandbox=\"\""))
        << e.target;
    EXPECT_THAT(page.body, HasSubstr("<script src=\"/js/editor.js")) << e.target;
  }
  // The leading '>' ties the match to the start of the textarea's content, so the editor must hold
  // the source and not the article's stored HTML.
  EXPECT_THAT(Get("/admin/article/edit/2").body, HasSubstr("># Из Markdown</textarea>"));
  EXPECT_THAT(Get("/admin/article/edit/1").body, HasSubstr("href=\"/admin/article/preview/1\""));

  const auto preview = Get("/admin/article/preview/1");
  ASSERT_EQ(preview.status, 200);
  EXPECT_THAT(preview.body, HasSubstr("<meta name=\"robots\" content=\"noindex\">"));
  EXPECT_THAT(preview.body, HasSubstr("Черновик: так статья будет выглядеть"));
  EXPECT_THAT(preview.body, HasSubstr("<p>Текст</p>"));
  // The public page of the published one carries neither.
  const auto live = Get("/article/live");
  ASSERT_EQ(live.status, 200);
  // Only the preview may carry the noindex tag and the draft banner; on a published page the tag
  // would keep search engines from listing it.
  EXPECT_THAT(live.body, Not(HasSubstr("noindex")));
  EXPECT_THAT(live.body, Not(HasSubstr("Черновик")));
}

}  // namespace
}  // namespace admin_e2e
