#include "internal/services/site/rows.h"

#include <gtest/gtest.h>

namespace site {
namespace {

using Rows = std::vector<models::SiteSetting>;

Settings Full() {
  Settings s;
  s.name = "Кухня";
  s.description = "Рецепты";
  s.intro = "Про *еду*";
  s.footer = "© я";
  s.author_name = "Анна";
  s.author_bio = "Готовит";
  s.logo = "/media/a.png";
  s.image = "/media/b.png";
  s.keywords = "еда, рецепты";
  s.language = "en";
  s.articles_per_page = 7;
  s.related_articles = true;
  s.menu = {{"О блоге", MenuKind::kPage, "/about"},
            {"Супы", MenuKind::kTag, "soups"},
            {"Ленты", MenuKind::kFeeds, ""},
            {"Гитхаб", MenuKind::kURL, "https://example.org/\"x\""}};
  s.cover_optional = true;
  s.scheduling = true;
  s.time_zone = "+03:00";
  return s;
}

TEST(SiteRows, EveryChoiceComesBackAsSaved) {
  Settings saved = Full();
  const Read read = FromRows(ToRows(saved).set);
  EXPECT_TRUE(read.problems.empty());
  saved.intro_html = "<p>Про <em>еду</em></p>\n";
  EXPECT_EQ(read.settings, saved);
}

TEST(SiteRows, EmptyChoicesAreClearedNotStored) {
  const Rows rows = ToRows(Settings{}).set;
  EXPECT_TRUE(rows.empty());
  const auto cleared = ToRows(Settings{}).cleared;
  EXPECT_EQ(cleared.size(), 16u);
  EXPECT_EQ(FromRows({}).settings, Settings{});
}

TEST(SiteRows, UnreadableRowsAreNoChoiceAndSayWhy) {
  struct Case {
    models::SiteSetting row;
    std::string problem;
  };
  const Case cases[] = {
      {{"articles_per_page", "ten"},
       "site setting articles_per_page \"ten\" ignored: not a whole number"},
      {{"articles_per_page", "-3"},
       "site setting articles_per_page \"-3\" ignored: not a whole number"},
      {{"menu", "{}"}, "site setting menu \"{}\" ignored: not a list of links"},
      {{"menu", R"([{"label":"x","kind":"ftp"}])"},
       "site setting menu \"[{\\\"label\\\":\\\"x\\\",\\\"kind\\\":\\\"ftp\\\"}]\" ignored: not a "
       "list of links"},
      {{"menu", R"([{"kind":"feeds"}])"},
       "site setting menu \"[{\\\"kind\\\":\\\"feeds\\\"}]\" ignored: not a list of links"},
      {{"language", "de"}, "site setting language \"de\" ignored: neither ru nor en"},
      {{"related_articles", "yes"}, "site setting related_articles \"yes\" ignored: not \"on\""},
      {{"scheduling", "yes"}, "site setting scheduling \"yes\" ignored: neither on nor off"},
      {{"time_zone", "Europe/Moscow"},
       "site setting time_zone \"Europe/Moscow\" ignored: not an offset from UTC"},
  };
  for (const Case& c : cases) {
    const Read read = FromRows({c.row});
    EXPECT_EQ(read.settings, Settings{}) << c.row.Name << "=" << c.row.Value;
    EXPECT_EQ(read.problems, std::vector<std::string>{c.problem});
  }
}

TEST(SiteRows, OtherPagesRowsAreIgnored) {
  const Read read = FromRows({{"cover_required", "yes"}, {"name", "Блог"}});
  EXPECT_TRUE(read.problems.empty());
  EXPECT_EQ(read.settings.name, "Блог");
}

}  // namespace
}  // namespace site
