// The site page against the real binary and database: what the author
// chooses shows at once on every public page and feed, of every instance,
// with no statement more per request; clearing the choices gives back the
// very pages of before; refused choices say why and store nothing; a post
// from another origin changes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"
#include "tests/support/process.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing_support::DeploymentOptions;
using testing_support::VelmoraServer;
namespace json = boost::json;

const std::map<std::string, std::string> kSite = {{"CACHE_DEFAULT_EXPIRATION", "1h"},
                                                  {"SITE_URL", "https://blog.example"}};

// Every field of the page, empty, with the menu's rows after them.
Fields SiteForm(const std::map<std::string, std::string>& values, const Fields& menu = {}) {
  Fields fields;
  for (const char* key : {"name", "description", "intro", "footer", "author_name", "author_bio",
                          "logo", "image", "keywords", "language", "articles_per_page"}) {
    const auto found = values.find(key);
    fields.emplace_back(key, found == values.end() ? "" : found->second);
  }
  for (const auto& field : menu) fields.push_back(field);
  return fields;
}

Fields MenuRow(const std::string& label, const std::string& kind, const std::string& target) {
  return {{"menu_label", label}, {"menu_kind", kind}, {"menu_target", target}};
}

Fields Menu(std::initializer_list<Fields> rows) {
  Fields all;
  for (const Fields& row : rows) all.insert(all.end(), row.begin(), row.end());
  return all;
}

const std::map<std::string, std::string> kChoices = {
    {"name", "Кухня <Анны>"},     {"description", "Рецепты на каждый день"},
    {"intro", "Про **еду**"},     {"footer", "Пишу сама"},
    {"author_name", "Анна"},      {"author_bio", "Готовит с детства"},
    {"logo", "/media/logo.png"},  {"image", "/media/preview.png"},
    {"keywords", "еда, рецепты"},
};
const Fields kMenu = Menu({MenuRow("О блоге", "page", "/about"), MenuRow("Супы", "tag", "soups"),
                           MenuRow("Ленты", "feeds", ""), MenuRow("", "page", "")});

// What the author sees on a fresh site: the built-in menu in the editor.
const Fields kDefaultMenu =
    Menu({MenuRow("Главная", "url", "/"), MenuRow("Статьи", "url", "/#articles")});

json::value Public(int port, const std::string& target) {
  return Bindings(testing_support::Get(port, target));
}

std::string Str(const json::value& value, std::string_view key) {
  const auto* found = value.is_object() ? value.as_object().if_contains(key) : nullptr;
  return found != nullptr && found->is_string() ? std::string(found->as_string()) : "<absent>";
}

class SitePageTest : public AdminTest {
 protected:
  void Start(const std::map<std::string, std::string>& settings = kSite, bool real = false) {
    StartServer(settings, real);
    SignIn();
    const auto article = db_.Scalar(
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('soup', 'Борщ', '2024-03-05 10:00:00+00', '<p>Т</p>', true) RETURNING id");
    db_.Exec(
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('pie', 'Пирог', '2024-03-04 10:00:00+00', '<p>Т</p>', true)");
    db_.Exec("INSERT INTO tag (tag, url) VALUES ('Супы', 'soups')");
    db_.Exec("INSERT INTO article_tag VALUES (" + article + ", 1)");
  }

  int Rows() { return std::stoi(db_.Scalar("SELECT count(*) FROM site_setting")); }

  // What the feed reader made of a feed of this server.
  json::object Feed(const std::string& path) {
    const auto result = testing_support::RunProcess(
        {"/usr/bin/python3",
         (testing_support::RepoRoot() / "tests" / "e2e" / "feed_reader.py").string(),
         "http://127.0.0.1:" + std::to_string(Port()) + path},
        testing_support::RepoRoot());
    EXPECT_EQ(result.exit_code, 0) << result.err;
    boost::system::error_code ec;
    auto value = json::parse(result.out, ec);
    if (ec || !value.is_object()) return {};
    return value.as_object();
  }
};

TEST_F(SitePageTest, ASaveShowsOnEveryPageAndFeedAtOnce) {
  Start();
  // Cached before the save: the save must drop them.
  for (const char* target : {"/", "/tag/soups", "/article/soup", "/rss.xml", "/sitemap.xml"}) {
    ASSERT_EQ(testing_support::Get(Port(), target).status, 200) << target;
  }

  const auto saved = Post("/admin/site", SiteForm(kChoices, kMenu));
  ASSERT_EQ(saved.status, 302) << saved.body;
  EXPECT_EQ(saved.Header("Location"), "/admin/site?saved");
  EXPECT_EQ(Rows(), 10) << "nine texts and the menu";

  const json::value main = Public(Port(), "/");
  EXPECT_EQ(Str(main, "headTitle"), "Кухня <Анны>");
  EXPECT_EQ(Str(main, "siteName"), "Кухня <Анны>");
  EXPECT_EQ(Str(main, "headDescription"), "Рецепты на каждый день");
  EXPECT_EQ(Str(main, "ogDescription"), "Рецепты на каждый день");
  EXPECT_EQ(Str(main, "headKeywords"), "еда, рецепты");
  EXPECT_EQ(Str(main, "siteIntro"), "<p>Про <strong>еду</strong></p>\n");
  EXPECT_EQ(Str(main, "siteFooter"), "Пишу сама");
  EXPECT_EQ(Str(main, "siteLogo"), "/media/logo.png");
  EXPECT_EQ(Str(main, "ogImage"), "https://blog.example/media/preview.png");
  EXPECT_EQ(main.at("siteMenu"), json::parse(R"([{"href":"/about","label":"О блоге"},
      {"href":"/tag/soups","label":"Супы"},{"href":"/rss.xml","label":"Ленты"}])"));

  const json::value tag = Public(Port(), "/tag/soups");
  EXPECT_EQ(Str(tag, "headTitle"), "Кухня <Анны>");
  EXPECT_EQ(Str(tag, "siteAuthor"), "Анна");
  EXPECT_EQ(Str(tag, "headDescription"), "статьи с тегом Супы")
      << "a tag page keeps its own description";

  const json::value article = Public(Port(), "/article/soup");
  EXPECT_EQ(Str(article, "headTitle"), "Кухня <Анны>");
  EXPECT_EQ(Str(article, "siteAuthorBio"), "Готовит с детства");
  EXPECT_EQ(Str(article, "ogImage"), "https://blog.example/media/preview.png")
      << "the default picture of an article without one";
  const json::value& posting = article.at("jsonLD");
  EXPECT_EQ(posting.at("author"), json::parse(R"({"@type":"Person","name":"Анна"})"));
  EXPECT_EQ(posting.at("publisher"),
            json::parse(R"({"@type":"Organization","name":"Кухня <Анны>"})"));

  const auto missing = testing_support::Get(Port(), "/article/nothing-here");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(Str(Bindings(missing), "headTitle"), "Кухня <Анны>");

  const json::object rss = Feed("/rss.xml");
  EXPECT_EQ(rss.at("bozo"), false) << rss.at("bozo_exception");
  EXPECT_EQ(rss.at("title"), "Кухня <Анны>");
  EXPECT_EQ(rss.at("subtitle"), "Рецепты на каждый день");
  const json::object atom = Feed("/atom.xml");
  EXPECT_EQ(atom.at("bozo"), false) << atom.at("bozo_exception");
  EXPECT_EQ(atom.at("title"), "Кухня <Анны>");
  EXPECT_EQ(atom.at("author"), "Анна");
  EXPECT_EQ(Feed("/tag/soups/rss.xml").at("title"), "Кухня <Анны>: Супы");
  EXPECT_THAT(testing_support::Get(Port(), "/sitemap.xml").body,
              HasSubstr("<loc>https://blog.example/about</loc>"));

  const json::value page = Bindings(Get("/admin/site?saved"));
  EXPECT_EQ(Str(page.at("form"), "Name"), "Кухня <Анны>");
  EXPECT_NE(Str(page, "saved"), "<absent>");
}

// The shipped theme prints the choices (escaped where they are text), and a
// save of the emptied form gives back the very bytes of the pages of before.
TEST_F(SitePageTest, TheThemeShowsTheChoicesAndClearingThemRestoresThePages) {
  Start(kSite, /*real=*/true);
  std::map<std::string, std::string> before;
  for (const char* target : {"/", "/tag/soups", "/article/soup", "/rss.xml", "/nothing"}) {
    before[target] = testing_support::Get(Port(), target).body;
  }

  ASSERT_EQ(Post("/admin/site", SiteForm(kChoices, kMenu)).status, 302);
  const std::string main = testing_support::Get(Port(), "/").body;
  EXPECT_THAT(main, HasSubstr("<title>Кухня &lt;Анны&gt;</title>"));
  EXPECT_THAT(main, HasSubstr("<span class=\"brand__name\">Кухня &lt;Анны&gt;</span>"));
  EXPECT_THAT(main, HasSubstr("<img class=\"brand__mark\" src=\"/media/logo.png\""));
  EXPECT_THAT(main, HasSubstr("<meta property=\"og:site_name\" content=\"Кухня &lt;Анны&gt;\">"));
  EXPECT_THAT(main, HasSubstr("<div class=\"hero__lead\"><p>Про <strong>еду</strong></p>"));
  EXPECT_THAT(main, HasSubstr("<a class=\"site-nav__link\" href=\"/about\">О блоге</a>\n"
                              "        <a class=\"site-nav__link\" href=\"/tag/soups\">Супы</a>"));
  EXPECT_THAT(main, HasSubstr("<p class=\"site-footer__note\">Пишу сама</p>"));
  EXPECT_THAT(main, Not(HasSubstr("Главная</a>")));
  const std::string article = testing_support::Get(Port(), "/article/soup").body;
  EXPECT_THAT(article, HasSubstr("<p class=\"author-card__name\">Анна</p>"));

  // The editor shows the built-in menu when none is chosen; saving it as it
  // is stores nothing.
  ASSERT_EQ(Post("/admin/site", SiteForm({}, kDefaultMenu)).status, 302);
  EXPECT_EQ(Rows(), 0);
  for (const auto& [target, body] : before) {
    EXPECT_EQ(testing_support::Get(Port(), target).body, body) << target;
  }
}

TEST_F(SitePageTest, RefusedChoicesSayWhyAndStoreNothing) {
  Start();
  auto choices = kChoices;
  choices["name"] = std::string(256, 'x');
  choices["language"] = "de";
  choices["articles_per_page"] = "сто";
  choices["logo"] = "javascript:alert(1)";
  const auto refused =
      Post("/admin/site", SiteForm(choices, Menu({MenuRow("О блоге", "page", "about"),
                                                  MenuRow("", "url", "https://example.org/")})));
  ASSERT_EQ(refused.status, 200);
  EXPECT_EQ(Rows(), 0);
  const json::value page = Bindings(refused);
  EXPECT_EQ(page.at("errors"), json::parse(R"({
      "SiteForm.ArticlesPerPage": "Укажите целое число от 1 до 100 или оставьте поле пустым",
      "SiteForm.Language": "Выберите язык: русский или английский",
      "SiteForm.Logo": "Укажите путь от корня сайта (/media/…) или полный адрес https://…",
      "SiteForm.Menu.1": "Адрес страницы начинается с «/», например /about",
      "SiteForm.Menu.2": "Укажите текст ссылки",
      "SiteForm.Name": "Поле «Название блога» должно содержать максимум 255 символов"})"));
  EXPECT_EQ(Str(page.at("form"), "Description"), "Рецепты на каждый день")
      << "what was typed stays";
  EXPECT_EQ(Str(page.at("menuRows").as_array()[0], "error"),
            "Адрес страницы начинается с «/», например /about");
  EXPECT_NE(Str(Public(Port(), "/"), "headTitle"), std::string(256, 'x'));
}

TEST_F(SitePageTest, APostFromAnotherOriginChangesNothing) {
  Start();
  testing_support::StatementLog log(db_);
  testing_support::HttpRequest request;
  request.method = "POST";
  request.target = "/admin/site";
  request.headers = CookieHeader();
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.headers.emplace_back("Origin", "http://evil.example");
  request.body = "name=" + testing_support::UrlEncode("Взломан");
  EXPECT_EQ(testing_support::Send(Port(), request).status, 403);
  EXPECT_THAT(Texts(log.Since()), IsEmpty());
  EXPECT_EQ(Rows(), 0);
}

// The choices arrive on every page of every instance, yet a page costs the
// statements it cost before: they are read when announced, not per request.
TEST_F(SitePageTest, AnotherInstanceShowsASaveWithoutAStatementMorePerPage) {
  Start();
  DeploymentOptions options{testing_support::DefaultSettings(testing_support::FreePort())};
  for (const auto& [key, value] : kSite) options.settings[key] = value;
  options.templates = BindingTemplates();
  VelmoraServer other(options);
  ASSERT_TRUE(other.Start()) << other.Process().Stderr();

  const std::vector<std::string> pages = {"/", "/tag/soups", "/article/soup", "/rss.xml"};
  const auto statements_of_misses = [&] {
    testing_support::StatementLog log(db_);
    for (const auto& target : pages) {
      EXPECT_EQ(testing_support::Get(other.Port(), target).status, 200) << target;
    }
    return Texts(log.Since());
  };
  const std::string before = statements_of_misses();
  ASSERT_THAT(before, Not(IsEmpty()));
  // A page cached with the built-in name: once it shows the new one, the
  // other instance has read the choices and dropped every page.
  ASSERT_EQ(testing_support::Get(other.Port(), "/article/pie").status, 200);

  ASSERT_EQ(Post("/admin/site", SiteForm(kChoices, kMenu)).status, 302);
  ASSERT_TRUE(logger::test_support::WaitUntil(
      [&] { return Str(Public(other.Port(), "/article/pie"), "headTitle") == "Кухня <Анны>"; },
      std::chrono::seconds(2)))
      << "the other instance still shows the old name";
  // Every page is a miss again, and costs what it cost before.
  EXPECT_EQ(statements_of_misses(), before);
  EXPECT_EQ(Str(Public(other.Port(), "/"), "siteFooter"), "Пишу сама");
  testing_support::StatementLog hits(db_);
  for (const auto& target : pages) testing_support::Get(other.Port(), target);
  EXPECT_THAT(Texts(hits.Since()), IsEmpty()) << "hits read no choice";
}

TEST_F(SitePageTest, TheNumberOfArticlesPerPageSplitsTheLists) {
  Start();
  ASSERT_EQ(Public(Port(), "/").at("articles").as_array().size(), 2u);
  ASSERT_EQ(Post("/admin/site", SiteForm({{"articles_per_page", "1"}}, kDefaultMenu)).status, 302);
  const json::value first = Public(Port(), "/");
  EXPECT_EQ(first.at("articles").as_array().size(), 1u);
  EXPECT_EQ(first.at("pagination").at("pages"), 2);
  EXPECT_EQ(Str(Public(Port(), "/?page=2").at("articles").as_array()[0], "Title"), "Пирог");
}

}  // namespace
}  // namespace admin_e2e
