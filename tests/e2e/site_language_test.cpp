// The site's language choice behind the real server and the repository's own
// templates: every public and administration page, the error page, the
// feeds, the form messages and the upload refusals speak the chosen language;
// no choice, or one that names no table, is Russian.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Whether `text` holds a Cyrillic letter (U+0400 to U+04FF: UTF-8 lead bytes
// 0xD0 to 0xD3). The content below is Latin, so any is the server's own.
bool HasCyrillic(const std::string& text) {
  return std::ranges::any_of(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xD0 && byte <= 0xD3;
  });
}

// The keys of a table in the repository's internal/i18n.
std::set<std::string> TableKeys(const std::string& file) {
  const auto table = boost::json::parse(
      testing_support::ReadFile(testing_support::RepoRoot() / "internal" / "i18n" / file));
  std::set<std::string> keys;
  for (const auto& member : table.as_object()) keys.emplace(member.key());
  return keys;
}

// A key that a shipped template names but no table holds shows as nothing.
TEST(ShippedTemplatesTest, EveryTextTheyNameIsInBothTables) {
  const std::set<std::string> russian = TableKeys("ru.json");
  const std::set<std::string> english = TableKeys("en.json");
  const std::regex call(R"re(\{\{-?\s*t\s+"([^"]+)")re");
  int named = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           testing_support::RepoRoot() / "internal" / "templates")) {
    if (entry.path().extension() != ".html") continue;
    const std::string text = testing_support::ReadFile(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), call), end; it != end; ++it) {
      const std::string key = (*it)[1];
      ++named;
      EXPECT_TRUE(russian.contains(key)) << entry.path().filename() << ": " << key;
      EXPECT_TRUE(english.contains(key)) << entry.path().filename() << ": " << key;
    }
  }
  EXPECT_GT(named, 0) << "the pattern finds the templates' calls";
}

class SiteLanguageTest : public AdminTest {
 protected:
  // The next suite finds no choice.
  void TearDown() override { db_.Reset(); }

  void Choose(const std::optional<std::string>& language) {
    db_.Exec(
        "INSERT INTO tag (tag, url) VALUES ('Six', 'six');"
        "INSERT INTO article (url, title, publish_time, text, is_active) VALUES "
        "('post-1', 'Post one', '2024-01-07 12:00:00+00', '<p>Body</p>', true);"
        "INSERT INTO article_tag VALUES (1, 1)");
    if (language) {
      db_.Exec("INSERT INTO site_setting (name, value) VALUES ('language', '" + *language + "')");
    }
    StartServer({}, /*real_templates=*/true);
  }

  // Every page a reader or the author can open, signed in for the latter.
  std::vector<std::pair<std::string, HttpResponse>> EveryPage() {
    std::vector<std::pair<std::string, HttpResponse>> pages;
    for (const char* target : {"/", "/tag/six", "/article/post-1", "/no-such-page", "/rss.xml",
                               "/atom.xml", "/admin/login"}) {
      pages.emplace_back(target, testing_support::Get(Port(), target));
    }
    SignIn();
    for (const char* target :
         {"/admin", "/admin/article/add", "/admin/article/edit/1", "/admin/article/delete/1",
          "/admin/tag", "/admin/tag/add", "/admin/tag/edit/1", "/admin/tag/delete/1",
          "/admin/user/change-password", "/admin/site"}) {
      pages.emplace_back(target, Get(target));
    }
    return pages;
  }
};

TEST_F(SiteLanguageTest, EnglishEverywhere) {
  Choose("en");
  for (const auto& [target, page] : EveryPage()) {
    EXPECT_THAT(page.status, ::testing::AnyOf(200, 404)) << target;
    EXPECT_FALSE(HasCyrillic(page.body)) << target << ":\n" << page.body;
  }
  const auto main = testing_support::Get(Port(), "/");
  EXPECT_THAT(main.body, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(main.body, HasSubstr("<p class=\"card__date\">7 January 2024</p>"));
  EXPECT_THAT(testing_support::Get(Port(), "/article/post-1").body,
              HasSubstr("<meta property=\"og:locale\" content=\"en_US\">"));
  const auto missing = testing_support::Get(Port(), "/no-such-page");
  EXPECT_EQ(missing.status, 404);
  EXPECT_THAT(missing.body, HasSubstr("Page not found"));
  EXPECT_THAT(testing_support::Get(Port(), "/rss.xml").body, HasSubstr("<language>en</language>"));
  EXPECT_THAT(testing_support::Get(Port(), "/atom.xml").body, HasSubstr("xml:lang=\"en\""));

  SignIn();
  const auto refused = Post("/admin/article/add", {{"title", ""}, {"image", "cover.png"}});
  EXPECT_THAT(refused.body, HasSubstr("Title is required"));
  EXPECT_THAT(refused.body, HasSubstr("Picture must be a URI"));
  EXPECT_FALSE(HasCyrillic(refused.body)) << refused.body;
  const auto upload = Post("/admin/upload", {{"note", "no file"}});
  EXPECT_EQ(upload.status, 400);
  EXPECT_THAT(upload.body, HasSubstr("multipart/form-data"));
  EXPECT_FALSE(HasCyrillic(upload.body)) << upload.body;
  EXPECT_EQ(LoggedMessages(), std::vector<std::string>{});
}

// Refusals made from the request's head, before any middleware after the
// guards runs, speak the site's language too.
TEST_F(SiteLanguageTest, RefusalsFromTheHeadAreEnglish) {
  db_.Exec("INSERT INTO site_setting (name, value) VALUES ('language', 'en')");
  StartServer({{"UPLOAD_MAX_BYTES", "1024"}}, /*real_templates=*/true);
  SignIn();
  const auto headers = CookieHeader();
  auto forged_headers = headers;
  forged_headers.emplace_back("Origin", "http://evil.example.test");
  const auto forged = testing_support::PostForm(Port(), "/admin/tag/add",
                                                {{"tag", "T"}, {"url", "t"}}, forged_headers);
  EXPECT_EQ(forged.status, 403);
  EXPECT_THAT(forged.body, HasSubstr("Request refused"));
  EXPECT_FALSE(HasCyrillic(forged.body)) << forged.body;

  // Past the limit and the form's allowance: refused from its length alone.
  testing_support::HttpRequest large;
  large.method = "POST";
  large.target = "/admin/upload";
  large.headers = headers;
  large.headers.emplace_back("Content-Type", "multipart/form-data; boundary=b");
  large.body = std::string(128 * 1024, 'x');
  const auto refused = testing_support::Send(Port(), large);
  EXPECT_EQ(refused.status, 413);
  EXPECT_THAT(refused.body, HasSubstr("at most 1024 bytes"));
  EXPECT_FALSE(HasCyrillic(refused.body)) << refused.body;
}

// A choice saved on the site page reaches the pages at once, without a
// restart, cached pages included; choosing nothing again brings Russian back.
TEST_F(SiteLanguageTest, TheSitePageSwitchesTheLanguageLive) {
  Choose(std::nullopt);
  EXPECT_THAT(testing_support::Get(Port(), "/").body, HasSubstr("7 января 2024")) << "cached now";
  SignIn();
  const auto choose = [this](const std::string& language) {
    Fields form;
    for (const char* key : {"name", "description", "intro", "footer", "author_name", "author_bio",
                            "logo", "image", "keywords", "articles_per_page"}) {
      form.emplace_back(key, "");
    }
    form.emplace_back("language", language);
    return Post("/admin/site", form);
  };
  ASSERT_EQ(choose("en").status, 302);
  const auto english = testing_support::Get(Port(), "/");
  EXPECT_THAT(english.body, HasSubstr("<html lang=\"en\">"));
  EXPECT_THAT(english.body, HasSubstr("7 January 2024"));
  EXPECT_THAT(Get("/admin").body, HasSubstr(">Articles</h1>"));

  ASSERT_EQ(choose("").status, 302);
  EXPECT_THAT(testing_support::Get(Port(), "/").body, HasSubstr("7 января 2024"));
}

// Without a choice the pages are those of a site that never had one; a choice
// the server has no table for is no choice.
TEST_F(SiteLanguageTest, RussianWithoutAChoiceOrWithAnUnknownOne) {
  for (const std::optional<std::string>& choice :
       {std::optional<std::string>(), std::optional<std::string>("de")}) {
    SetUp();
    Choose(choice);
    const std::string label = choice.value_or("no choice");
    const auto main = testing_support::Get(Port(), "/");
    EXPECT_THAT(main.body, HasSubstr("<html lang=\"ru\">")) << label;
    EXPECT_THAT(main.body, HasSubstr("<p class=\"card__date\">7 января 2024</p>")) << label;
    EXPECT_THAT(main.body, HasSubstr("Читать статью")) << label;
    EXPECT_THAT(testing_support::Get(Port(), "/article/post-1").body,
                HasSubstr("<meta property=\"og:locale\" content=\"ru_RU\">"))
        << label;
    EXPECT_THAT(testing_support::Get(Port(), "/rss.xml").body, HasSubstr("<language>ru</language>"))
        << label;
    SignIn();
    EXPECT_THAT(Post("/admin/article/add", {{"title", ""}}).body,
                HasSubstr("Поле «Название» обязательно для заполнения"))
        << label;
    EXPECT_THAT(Get("/admin").body, Not(HasSubstr("Articles"))) << label;
  }
}

}  // namespace
}  // namespace admin_e2e
