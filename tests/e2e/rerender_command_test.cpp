// velmora-admin articles rerender against the test database and a running
// server: texts written in Markdown before the converter learnt footnotes
// and highlighting are converted again, the server's cached article page
// and feed give way to the new HTML, and nothing else is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/logger/test_support.h"
#include "common/markdown/markdown.h"
#include "tests/e2e/admin_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::Not;

// A C++ block and a footnote, and the plain HTML an older converter made.
constexpr const char* kSource = "Код[^1]:\n\n```cpp\nint x = 1;\n```\n\n[^1]: Сноска.\n";
constexpr const char* kOldHTML =
    "<p>Код[^1]:</p>\n<pre><code class=\"language-cpp\">int x = 1;\n</code></pre>\n"
    "<p>[^1]: Сноска.</p>\n";
constexpr const char* kHighlighted = "<span class=\"hl-type\">int</span>";

class RerenderCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reset(); }

  ProcessResult Admin(std::vector<std::string> args) {
    args.insert(args.begin(),
                {(BinDir() / "velmora-admin").string(), "-config", server_.EnvFile().string()});
    return RunProcess(args, server_.WorkDir(), {}, {});
  }

  void SeedArticle(const std::string& url, const std::string& html, const char* source) {
    const std::string id = db_.Scalar(
        "INSERT INTO article (url, title, publish_time, text, is_active, image) VALUES ('" + url +
        "', 'Статья', '2024-03-05 10:00:00+00', " + Quoted(html) +
        ", true, '/images/a.svg') RETURNING id");
    if (source != nullptr) {
      db_.Exec("INSERT INTO article_source VALUES (" + id + ", " + Quoted(source) + ")");
    }
  }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }

  std::string Text(const std::string& table, const std::string& url) {
    return db_.Scalar("SELECT text FROM " + table + " WHERE url = '" + url + "'");
  }

  TestDatabase db_;
  VelmoraServer server_{{DefaultSettings(FreePort())}};
};

TEST_F(RerenderCommandTest, ConvertsStaleTextsAgainAndDropsTheCachedPages) {
  SeedArticle("kod", kOldHTML, kSource);
  const std::string current = markdown::ToHTML("Уже *новый* текст");
  SeedArticle("svezhiy", current, "Уже *новый* текст");
  SeedArticle("html", "<p>Написано в HTML</p>", nullptr);
  db_.Exec(
      "INSERT INTO page (url, title, text, markdown, is_active) VALUES ('about', 'О блоге', "
      "'<p>старое</p>', " +
      Quoted(kSource) + ", true)");
  ASSERT_TRUE(server_.Start()) << server_.Process().Stderr();

  // Both pages are in the server's cache before the command runs.
  ASSERT_THAT(Get(server_.Port(), "/article/kod").body, Not(HasSubstr(kHighlighted)));
  ASSERT_THAT(Get(server_.Port(), "/rss.xml").body, Not(HasSubstr("hl-type")));

  const auto run = Admin({"articles", "rerender"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "article 1 (kod): converted again\n"
            "page 1 (about): converted again\n"
            "2 of 3 Markdown texts converted again; every cached page was dropped\n");

  // The back links are named in the site's language, Russian here.
  const std::string converted =
      markdown::ToHTML(kSource, {.footnote_back_label = "Вернуться к тексту"});
  EXPECT_THAT(converted, HasSubstr(kHighlighted));
  EXPECT_THAT(converted, HasSubstr("class=\"footnote-backref\""));
  EXPECT_EQ(Text("article", "kod"), converted);
  EXPECT_EQ(Text("page", "about"), converted);
  EXPECT_EQ(Text("article", "svezhiy"), current);
  EXPECT_EQ(Text("article", "html"), "<p>Написано в HTML</p>");
  // The HTML it replaced stays among the article's versions, as a save's does.
  EXPECT_EQ(db_.Scalar("SELECT text FROM article_revision WHERE article_id = 1"), kOldHTML);

  // The notice reaches the server's listener a moment after the commit.
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return Get(server_.Port(), "/article/kod").body.contains(kHighlighted); },
      std::chrono::seconds(10)))
      << "the cached article page was not dropped";
  EXPECT_THAT(Get(server_.Port(), "/rss.xml").body, HasSubstr("hl-type"))
      << "the feed carries the same markup";

  const auto again = Admin({"articles", "rerender"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "0 of 3 Markdown texts converted again\n");
}

TEST_F(RerenderCommandTest, WorksThroughMoreTextsThanOneBatch) {
  for (int i = 0; i < 250; ++i) SeedArticle("a" + std::to_string(i), kOldHTML, kSource);
  const auto run = Admin({"articles", "rerender"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("article 250 (a249): converted again\n"));
  EXPECT_THAT(run.out, HasSubstr("250 of 250 Markdown texts converted again"));
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM article WHERE text <> " + Quoted(kOldHTML)), "250");
}

TEST_F(RerenderCommandTest, AnUnreachableDatabaseFailsWithItsError) {
  const auto env = server_.Folder() / "down.env";
  WriteFile(env, "DB_DRIVER=postgres\nDB_HOST=127.0.0.1\nDB_PORT=1\nDB_NAME=x\nDB_USER=x\n");
  const auto run = RunProcess(
      {(BinDir() / "velmora-admin").string(), "-config", env.string(), "articles", "rerender"},
      server_.WorkDir(), {}, {});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_THAT(run.err, HasSubstr("velmora-admin: "));
  EXPECT_EQ(run.out, "");
}

// The editor and the tool convert alike, so a text the editor saved is not
// converted again; after the site's language changed, the footnotes' back
// links are named anew.
class SavedThenRerenderedTest : public admin_e2e::AdminTest {
 protected:
  void Save(const std::string& url) {
    const admin_e2e::Fields fields = {{"title", "Статья"},   {"image", "/images/cover.svg"},
                                      {"url", url},          {"text", kSource},
                                      {"is_active", "true"}, {"publish_time", "2024-05-06"},
                                      {"format", "markdown"}};
    ASSERT_EQ(Post("/admin/article/add", fields).status, 302);
  }
  ProcessResult Rerender() {
    return RunProcess({(BinDir() / "velmora-admin").string(), "-config",
                       server_->EnvFile().string(), "articles", "rerender"},
                      server_->WorkDir(), {}, {});
  }
  std::string Text(const std::string& url) {
    return db_.Scalar("SELECT text FROM article WHERE url = '" + url + "'");
  }
};

TEST_F(SavedThenRerenderedTest, ASavedTextStaysAndALanguageChangeRenamesTheBackLinks) {
  StartServer();
  SignIn();
  Save("ru-article");
  EXPECT_THAT(Text("ru-article"), HasSubstr("aria-label=\"Вернуться к тексту\""));
  EXPECT_THAT(Text("ru-article"), HasSubstr(kHighlighted));
  const auto same = Rerender();
  EXPECT_EQ(same.exit_code, 0) << same.err;
  EXPECT_EQ(same.out, "0 of 1 Markdown texts converted again\n");

  db_.Exec("INSERT INTO site_setting VALUES ('language', 'en')");
  StartServer();
  SignIn();
  Save("en-article");
  EXPECT_THAT(Text("en-article"), HasSubstr("aria-label=\"Back to the text\""));
  const auto renamed = Rerender();
  EXPECT_EQ(renamed.exit_code, 0) << renamed.err;
  EXPECT_EQ(renamed.out,
            "article 1 (ru-article): converted again\n"
            "1 of 2 Markdown texts converted again; every cached page was dropped\n");
  EXPECT_EQ(Text("ru-article"), Text("en-article"));
}

}  // namespace
