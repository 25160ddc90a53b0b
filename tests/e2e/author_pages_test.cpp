// The author's pages (About, Contacts) against the real binary and database:
// writing them in the administration, drafts, the addresses the form
// refuses, routes and static files that a page never shadows, the sitemap,
// a second instance, and the unknown address that costs no statement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace json = boost::json;

Fields PageForm(const std::string& title, const std::string& url, bool active,
                const std::string& text = "Привет, я **автор**.") {
  Fields fields = {{"title", title},
                   {"url", url},
                   {"text", text},
                   {"format", "markdown"},
                   {"meta_description", ""}};
  if (active) fields.emplace_back("is_active", "true");
  return fields;
}

// A static folder of the test's own, so a test can add files to it.
class StaticFolder {
 public:
  StaticFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pages_web_XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    std::filesystem::create_directories(path_ / "css");
    testing_support::WriteFile(path_ / "css" / "style.css", "body{}");
    testing_support::WriteFile(path_ / "notes.txt", "a static file");
  }
  ~StaticFolder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class AuthorPagesTest : public AdminTest {
 protected:
  void Start(std::map<std::string, std::string> settings = {}, bool real_templates = false) {
    settings["STATIC_DIR"] = web_.Path().string();
    settings.emplace("CACHE_DEFAULT_EXPIRATION", "1h");
    StartServer(settings, real_templates);
    SignIn();
  }

  // A page stored behind the servers' backs; they learn of it at start.
  void SeedPage(const std::string& url, const std::string& title, bool active) {
    db_.Exec("INSERT INTO page (url, title, text, is_active) VALUES ('" + url + "', '" + title +
             "', '<p>" + title + "</p>', " + (active ? "true" : "false") + ")");
  }

  std::vector<std::vector<std::string>> Pages() {
    return db_.Query(
        "SELECT id, url, title, text, coalesce(markdown, '<null>'), is_active FROM page "
        "ORDER BY id");
  }

  // The title of the page a public address shows, or its status.
  static std::string Shown(int port, const std::string& target) {
    const auto response = testing_support::Get(port, target);
    if (response.status != 200) return "status " + std::to_string(response.status);
    return std::string(Bindings(response).at("sitePage").at("Title").as_string());
  }

  StaticFolder web_;
};

TEST_F(AuthorPagesTest, TheAuthorAddsListsEditsAndDeletesAPage) {
  Start();
  const auto form = Get("/admin/page/add");
  ASSERT_EQ(form.status, 200);
  EXPECT_EQ(Bindings(form), json::parse(R"({"errors": {}, "form": {"ID": 0, "Title": "",
      "URL": "", "Text": "", "MetaDescription": "", "IsActive": false, "Format": "markdown"},
      "section": "page", "show_apply": false, "title": "Добавление страницы"})"));

  const auto added = Post("/admin/page/add", PageForm("Обо мне", "about", true));
  ASSERT_EQ(added.status, 302) << added.body;
  EXPECT_EQ(added.Header("Location"), "/admin/page");
  ASSERT_EQ(Pages(), (std::vector<std::vector<std::string>>{
                         {"1", "about", "Обо мне", "<p>Привет, я <strong>автор</strong>.</p>\n",
                          "Привет, я **автор**.", "t"}}));

  const auto list = Get("/admin/page");
  ASSERT_EQ(list.status, 200);
  const json::value list_bindings = Bindings(list);
  const auto& listed = list_bindings.at("pages").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("URL"), "about");
  EXPECT_EQ(listed[0].at("IsActive"), true);

  // The editor shows the Markdown source, not the HTML.
  const auto edit = Get("/admin/page/edit/1");
  ASSERT_EQ(edit.status, 200);
  EXPECT_EQ(Bindings(edit).at("form").at("Text"), "Привет, я **автор**.");
  EXPECT_EQ(Bindings(edit).at("form").at("Format"), "markdown");

  ASSERT_EQ(Shown(Port(), "/about"), "Обо мне");
  // An edit that moves the page: the old address goes at once, the new one
  // shows the new text, although the old page was cached.
  auto moved = PageForm("Кто я", "me", true, "<p>HTML</p>");
  moved[3].second = "html";
  ASSERT_EQ(Post("/admin/page/edit/1", moved).status, 302);
  EXPECT_EQ(Shown(Port(), "/about"), "status 404");
  EXPECT_EQ(Shown(Port(), "/me"), "Кто я");
  EXPECT_EQ(Pages()[0][4], "<null>") << "an HTML page keeps no Markdown source";

  const auto confirm = Get("/admin/page/delete/1");
  ASSERT_EQ(confirm.status, 200);
  EXPECT_EQ(Bindings(confirm), json::parse(R"({"page": "Кто я", "section": "page"})"));
  ASSERT_EQ(Post("/admin/page/delete/1", {}).status, 302);
  EXPECT_TRUE(Pages().empty());
  EXPECT_EQ(Shown(Port(), "/me"), "status 404");
  EXPECT_EQ(Get("/admin/page/edit/1").status, 404);
}

TEST_F(AuthorPagesTest, ADraftIsNotPublicUntilItIsPublished) {
  Start();
  ASSERT_EQ(Post("/admin/page/add", PageForm("Контакты", "contacts", false)).status, 302);
  EXPECT_EQ(Shown(Port(), "/contacts"), "status 404");
  ASSERT_EQ(Post("/admin/page/edit/1", PageForm("Контакты", "contacts", true)).status, 302);
  EXPECT_EQ(Shown(Port(), "/contacts"), "Контакты");
  ASSERT_EQ(Post("/admin/page/edit/1", PageForm("Контакты", "contacts", false)).status, 302);
  EXPECT_EQ(Shown(Port(), "/contacts"), "status 404") << "a cached page goes with its publication";
}

TEST_F(AuthorPagesTest, TheFormRefusesAddressesTheSiteAnswersItselfAndWritesNothing) {
  Start();
  SeedPage("about", "Обо мне", false);
  const std::string reserved = "Адрес «%s» занят самим сайтом";
  const std::string invalid = "Адрес страницы — одно слово пути";
  const struct {
    const char* url;
    std::string message;
  } cases[] = {
      {"admin", reserved},          // the administration
      {"ADMIN", reserved},          // routes ignore letter case
      {"administrator", reserved},  // the sign-in check guards every path that begins so
      {"rss.xml", reserved},        // routes
      {"sitemap.xml", reserved},
      {"robots.txt", reserved},
      {"metrics", reserved},
      {"tag", reserved},
      {"article", reserved},
      {"notes.txt", reserved},  // a file of the static folder
      {"css", reserved},        // a folder of it
      {"uploads", reserved},    // the pictures
      {"feed", reserved},       // kept for readers' tools
      {"a/b", invalid},
      {"with space", invalid},
      {".hidden", invalid},
      {"what?", invalid},
      {"about", "Страница с данным адресом уже существует"},
      {"", "Поле «URL» обязательно для заполнения"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto refused = Post("/admin/page/add", PageForm("Новая", c.url, true));
    ASSERT_EQ(refused.status, 200);
    const std::string want =
        c.message == reserved ? "Адрес «" + std::string(c.url) + "» занят самим сайтом" : c.message;
    const json::value bindings = Bindings(refused);
    EXPECT_THAT(std::string(bindings.at("errors").at("PageForm.URL").as_string()), HasSubstr(want));
  }
  EXPECT_EQ(Pages().size(), 1u);
  // An address of another script is an address like any other.
  EXPECT_EQ(Post("/admin/page/add", PageForm("Обо мне", "обо-мне", true)).status, 302);
}

TEST_F(AuthorPagesTest, APageNeverShadowsAStaticFileOrARoute) {
  // Stored behind the form's back, as after an upgrade that added a route.
  SeedPage("notes.txt", "Заметки", true);
  SeedPage("rss.xml", "Лента", true);
  SeedPage("about", "Обо мне", true);
  Start();
  const auto file = testing_support::Get(Port(), "/notes.txt");
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, "a static file");
  const auto feed = testing_support::Get(Port(), "/rss.xml");
  EXPECT_EQ(feed.status, 200);
  EXPECT_THAT(feed.body, HasSubstr("<rss"));
  EXPECT_EQ(Shown(Port(), "/about"), "Обо мне");
}

TEST_F(AuthorPagesTest, AnUnknownTopLevelAddressIsNotFoundAndSendsNoStatement) {
  SeedPage("about", "Обо мне", true);
  SeedPage("draft", "Черновик", false);
  Start();
  StatementLog log(db_);
  const struct {
    const char* method;
    const char* target;
    int status;
  } cases[] = {
      {"GET", "/nothing-here", 404},  {"HEAD", "/nothing-here", 404}, {"GET", "/draft", 404},
      {"GET", "/About", 404},          // addresses keep their letters, as article addresses do
      {"POST", "/nothing-here", 404},  // not 405: no page route is there
  };
  for (const auto& c : cases) {
    testing_support::HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    EXPECT_EQ(testing_support::Send(Port(), request).status, c.status)
        << c.method << " " << c.target;
  }
  EXPECT_EQ(Texts(log.Since()), "");
  // A page itself is read once, then served from the cache.
  ASSERT_EQ(Shown(Port(), "/about"), "Обо мне");
  ASSERT_EQ(Shown(Port(), "/about"), "Обо мне");
  EXPECT_EQ(log.Since().size(), 1u) << Texts(log.Since());
  testing_support::HttpRequest post;
  post.method = "POST";
  post.target = "/about";
  // The method-not-allowed error, which the error handler shows as its
  // internal-error page.
  const auto refused = testing_support::Send(Port(), post);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.Header("Allow"), "GET, HEAD");
}

TEST_F(AuthorPagesTest, TheSitemapListsActivePagesAndTheFeedsDoNot) {
  SeedPage("draft", "Черновик", false);
  db_.Exec(
      "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
      "('hello', 'Привет', '2024-04-01 08:00:00+00', '<p>…</p>', true)");
  Start({{"SITE_URL", "https://blog.example"}});
  ASSERT_THAT(testing_support::Get(Port(), "/sitemap.xml").body,
              Not(HasSubstr("https://blog.example/about")));
  ASSERT_EQ(Post("/admin/page/add", PageForm("Обо мне", "about", true)).status, 302);
  const auto sitemap = testing_support::Get(Port(), "/sitemap.xml");
  ASSERT_EQ(sitemap.status, 200);
  const std::string updated = db_.Scalar(
      "SELECT to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD') FROM page WHERE url = "
      "'about'");
  EXPECT_THAT(sitemap.body,
              HasSubstr("<loc>https://blog.example/about</loc>\n<lastmod>" + updated));
  EXPECT_THAT(sitemap.body, Not(HasSubstr("draft")));
  for (const char* feed : {"/rss.xml", "/atom.xml"}) {
    EXPECT_THAT(testing_support::Get(Port(), feed).body, Not(HasSubstr("/about"))) << feed;
  }
  const auto main = testing_support::Get(Port(), "/");
  EXPECT_EQ(Bindings(main).at("articles").as_array().size(), 1u);
}

TEST_F(AuthorPagesTest, ASecondInstanceServesANewPageAndDropsADeletedOne) {
  Start();
  testing_support::DeploymentOptions options{
      testing_support::DefaultSettings(testing_support::FreePort())};
  options.settings["STATIC_DIR"] = web_.Path().string();
  options.settings["CACHE_DEFAULT_EXPIRATION"] = "1h";
  options.templates = BindingTemplates();
  testing_support::VelmoraServer other(options);
  ASSERT_TRUE(other.Start()) << other.Process().Stderr();
  ASSERT_EQ(Shown(other.Port(), "/about"), "status 404");

  ASSERT_EQ(Post("/admin/page/add", PageForm("Обо мне", "about", true)).status, 302);
  const auto saved = std::chrono::steady_clock::now();
  ASSERT_TRUE(logger::test_support::WaitUntil(
      [&] { return Shown(other.Port(), "/about") == "Обо мне"; }, std::chrono::seconds(5)))
      << "the other instance does not route the new page";
  std::cout << "the new page reached the other instance in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - saved)
                   .count()
            << " ms\n";
  ASSERT_EQ(Post("/admin/page/delete/1", {}).status, 302);
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return Shown(other.Port(), "/about") == "status 404"; }, std::chrono::seconds(5)))
      << "the other instance still serves the deleted page";
}

TEST_F(AuthorPagesTest, AfterItsListeningConnectionBrokeAnInstanceReadsThePagesAgain) {
  Start();
  // Published while the notice could be missed: stored behind the server's back.
  SeedPage("about", "Обо мне", true);
  ASSERT_EQ(Shown(Port(), "/about"), "status 404");
  const auto listening = db_.Query(
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND query LIKE "
      "'LISTEN %'");
  ASSERT_EQ(listening.size(), 1u);
  db_.Exec("SELECT pg_terminate_backend(" + listening[0][0] + ")");
  EXPECT_TRUE(logger::test_support::WaitUntil([&] { return Shown(Port(), "/about") == "Обо мне"; },
                                              std::chrono::seconds(5)));
}

TEST_F(AuthorPagesTest, ThePublicPageRendersInTheSharedLayout) {
  SeedPage("about", "Обо мне", true);
  Start({}, /*real_templates=*/true);
  const auto page = testing_support::Get(Port(), "/about");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<title>Обо мне — Заметки разработчика</title>"));
  EXPECT_THAT(page.body, HasSubstr("<h1 class=\"post__title\">Обо мне</h1>"));
  EXPECT_THAT(page.body, HasSubstr("<p>Обо мне</p>"));
  EXPECT_THAT(page.body, HasSubstr("class=\"site-header\""));
  // The editor of a page is the article's: the same script and preview.
  const auto editor = Get("/admin/page/edit/1");
  ASSERT_EQ(editor.status, 200);
  EXPECT_THAT(editor.body, HasSubstr("/js/editor.js"));
  EXPECT_THAT(editor.body, HasSubstr("id=\"preview-frame\""));
  EXPECT_THAT(editor.body, HasSubstr("Текст страницы"));
}

}  // namespace
}  // namespace admin_e2e
