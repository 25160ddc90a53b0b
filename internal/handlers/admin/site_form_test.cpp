#include "internal/handlers/admin/site_form.h"

#include <gtest/gtest.h>

#include "internal/i18n/i18n.h"

namespace admin::site_form {
namespace {

class SiteFormTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(i18n::Init()); }
  const i18n::Lang lang_{"ru"};
};

models::SiteForm WithMenu(std::vector<std::string> labels, std::vector<std::string> kinds,
                          std::vector<std::string> targets) {
  models::SiteForm form;
  form.MenuLabel = std::move(labels);
  form.MenuKind = std::move(kinds);
  form.MenuTarget = std::move(targets);
  return form;
}

TEST_F(SiteFormTest, MenuRowsAreCheckedByTheirKind) {
  struct Case {
    std::string label, kind, target;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"О блоге", "page", "/about", ""},
      {"О блоге", "page", "about", "Адрес страницы начинается с «/», например /about"},
      {"О блоге", "page", "//evil.example/about",
       "Адрес страницы начинается с «/», например /about"},
      {"О блоге", "page", "/about?x=1", "Адрес страницы начинается с «/», например /about"},
      {"Супы", "tag", "soups", ""},
      {"Супы", "tag", "/tag/soups", "Укажите адрес тега без «/», например postgresql"},
      {"Ленты", "feeds", "", ""},
      {"Архив", "archive", "", ""},
      {"Все теги", "tags", "", ""},
      {"", "archive", "", "Укажите текст ссылки"},
      {"", "tags", "", "Укажите текст ссылки"},
      {"Гитхаб", "url", "https://github.com/me", ""},
      {"Раздел", "url", "/#articles", ""},
      {"Опасно", "url", "javascript:alert(1)",
       "Укажите полный адрес https://… или путь от корня сайта"},
      {"Почта", "url", "mailto:me@example.org",
       "Укажите полный адрес https://… или путь от корня сайта"},
      {"", "page", "/about", "Укажите текст ссылки"},
      {"О блоге", "ftp", "/about", "Выберите, куда ведёт ссылка"},
      {std::string(101, 'a'), "page", "/about", "Текст ссылки должен быть не длиннее 100 символов"},
  };
  for (const Case& c : cases) {
    const Checked checked = ToSettings(WithMenu({c.label}, {c.kind}, {c.target}), lang_);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.errors.empty()) << c.kind << " " << c.target;
      ASSERT_EQ(checked.settings.menu.size(), 1u) << c.target;
    } else {
      EXPECT_EQ(checked.errors, (std::map<std::string, std::string>{{"SiteForm.Menu.1", c.error}}))
          << c.label << " " << c.kind << " " << c.target;
      EXPECT_TRUE(checked.settings.menu.empty());
    }
  }
}

TEST_F(SiteFormTest, BlankRowsAreDroppedAndTheOrderKept) {
  const Checked checked = ToSettings(
      WithMenu({"Б", "", " А "}, {"page", "page", "url"}, {"/b", "  ", " https://a.example/ "}),
      lang_);
  EXPECT_TRUE(checked.errors.empty());
  EXPECT_EQ(checked.settings.menu,
            (std::vector<site::MenuItem>{{"Б", site::MenuKind::kPage, "/b"},
                                         {"А", site::MenuKind::kURL, "https://a.example/"}}));
}

TEST_F(SiteFormTest, TheDefaultMenuIsNoChoice) {
  const models::SiteForm shown = FromSettings(site::Settings{}, lang_);
  EXPECT_EQ(shown.MenuLabel, (std::vector<std::string>{"Главная", "Статьи"}));
  const Checked checked = ToSettings(shown, lang_);
  EXPECT_TRUE(checked.errors.empty());
  EXPECT_EQ(checked.settings, site::Settings{});
}

TEST_F(SiteFormTest, TheRelatedArticlesBoxShowsAndSetsTheChoice) {
  site::Settings on;
  on.related_articles = true;
  const models::SiteForm shown = FromSettings(on, i18n::Lang{"ru"});
  EXPECT_EQ(shown.RelatedArticles, "on");
  EXPECT_TRUE(ToSettings(shown, lang_).settings.related_articles);
  models::SiteForm unticked = shown;
  unticked.RelatedArticles.clear();
  EXPECT_FALSE(ToSettings(unticked, lang_).settings.related_articles);
}

// In English the built-in links are labelled in English, and a form showing
// them still makes no choice; the page's messages are English too.
TEST_F(SiteFormTest, EnglishDefaultMenuAndMessages) {
  const i18n::Lang en{"en"};
  const models::SiteForm shown = FromSettings(site::Settings{}, en);
  EXPECT_EQ(shown.MenuLabel, (std::vector<std::string>{"Home", "Articles"}));
  EXPECT_EQ(ToSettings(shown, en).settings, site::Settings{});
  EXPECT_EQ(ToSettings(WithMenu({"About"}, {"page"}, {"about"}), en).errors,
            (std::map<std::string, std::string>{
                {"SiteForm.Menu.1", "A page address starts with “/”, such as /about"}}));
  EXPECT_EQ(Text(en, "menu_label_long", "100"), "The link's text must be at most 100 characters");
}

TEST_F(SiteFormTest, TooManyLinksAreRefused) {
  std::vector<std::string> labels(kMaxMenuItems + 1, "x");
  std::vector<std::string> kinds(kMaxMenuItems + 1, "feeds");
  std::vector<std::string> targets(kMaxMenuItems + 1, "");
  const Checked checked = ToSettings(WithMenu(labels, kinds, targets), lang_);
  EXPECT_EQ(checked.errors, (std::map<std::string, std::string>{
                                {"SiteForm.Menu", "В меню помещается не больше 20 ссылок"}}));
}

TEST_F(SiteFormTest, OtherFieldsOutsideTheValidatorsRules) {
  struct Case {
    std::string language, per_page, logo, image;
    std::map<std::string, std::string> errors;
  };
  const std::string picture = "Укажите путь от корня сайта (/media/…) или полный адрес https://…";
  const std::string count = "Укажите целое число от 1 до 100 или оставьте поле пустым";
  const Case cases[] = {
      {"en", "10", "/media/a.png", "https://cdn.example/b.png", {}},
      {"", "", "", "", {}},
      {"de", "", "", "", {{"SiteForm.Language", "Выберите язык: русский или английский"}}},
      {"", "0", "", "", {{"SiteForm.ArticlesPerPage", count}}},
      {"", "101", "", "", {{"SiteForm.ArticlesPerPage", count}}},
      {"", "5 статей", "", "", {{"SiteForm.ArticlesPerPage", count}}},
      {"",
       "",
       "logo.png",
       "javascript:x",
       {{"SiteForm.Logo", picture}, {"SiteForm.Image", picture}}},
  };
  for (const Case& c : cases) {
    models::SiteForm form;
    form.Language = c.language;
    form.ArticlesPerPage = c.per_page;
    form.Logo = c.logo;
    form.Image = c.image;
    EXPECT_EQ(ToSettings(form, lang_).errors, c.errors)
        << c.language << "|" << c.per_page << "|" << c.logo << "|" << c.image;
  }
}

TEST_F(SiteFormTest, TheTimeZoneIsAnOffsetFromUTC) {
  struct Case {
    std::string typed;
    std::string kept;  // as stored; empty: UTC, no choice
    bool refused;
  };
  const Case cases[] = {
      {"+03:00", "+03:00", false},
      {" -05:30 ", "-05:30", false},
      {"+14:00", "+14:00", false},
      {"UTC", "", false},
      {"", "", false},
      {"+14:01", "", true},
      {"+3", "", true},
      {"Europe/Moscow", "", true},
      {"+03:60", "", true},
  };
  for (const Case& c : cases) {
    models::SiteForm form;
    form.TimeZone = c.typed;
    const Checked checked = ToSettings(form, lang_);
    EXPECT_EQ(checked.errors.contains("SiteForm.TimeZone"), c.refused) << c.typed;
    if (!c.refused) {
      EXPECT_EQ(checked.settings.time_zone, c.kept) << c.typed;
    }
  }
}

}  // namespace
}  // namespace admin::site_form
