#include "internal/services/i18n/i18n.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "internal/services/i18n/ru_table.h"

namespace i18n {
namespace {

const Lang kRu{"ru"};

TEST(I18nTest, TableHasTheThirtyTwoKeysInOrder) {
  const auto table = boost::json::parse(kRussianTable).as_object();
  std::vector<std::string> keys;
  for (const auto& member : table) keys.emplace_back(member.key());
  std::vector<std::string> expected = {"head_title",
                                       "main_page_title",
                                       "main_page_desc",
                                       "main_page_keywords",
                                       "article_page_title",
                                       "tag_page_title",
                                       "tag_page_desc",
                                       "tag_page_keywords",
                                       "page_not_found_err_title",
                                       "page_not_found_err_desc",
                                       "internal_err_title",
                                       "internal_err_desc",
                                       "admin_change_password_title",
                                       "admin_incorrect_old_password",
                                       "admin_add_tag_title",
                                       "admin_edit_tag_title",
                                       "err_tag_exists",
                                       "admin_add_article_title",
                                       "admin_edit_article_title",
                                       "err_article_exists"};
  for (int m = 1; m <= 12; ++m) expected.push_back((m < 10 ? "m0" : "m") + std::to_string(m));
  EXPECT_EQ(keys, expected);
}

TEST(I18nTest, LooksUpAndFormats) {
  ASSERT_TRUE(Init().has_value());
  ASSERT_TRUE(Init().has_value()) << "a second Init must succeed and change nothing";
  struct Case {
    std::string key;
    // These views point at string literals, which outlive the loop below.
    std::vector<std::string_view> args;
    std::string want;
  };
  // article_page_title appears with and without an argument, to tell formatting from the text as
  // stored.
  const Case cases[] = {
      {"m05", {}, "мая"},
      {"tag_page_desc", {"C++"}, "статьи с тегом C++"},
      {"article_page_title", {"Заголовок"}, "Статья<br>Заголовок"},
      {"tag_page_keywords", {"web"}, "программирование, статьи, блог, web"},
      {"article_page_title", {}, "Статья<br>%s"},
      {"no_such_key", {}, ""},
      {"page_not_found_err_title", {}, "Страница не найдена"},
  };
  for (const Case& c : cases) EXPECT_EQ(Translate(kRu, c.key, c.args), c.want) << c.key;
  // T views the temporary std::string, which lives until the end of this statement, so the view
  // stays valid during the call.
  EXPECT_EQ(T(kRu, "tag_page_title", std::string("Тег")), "Тег<br>Тег");
}

TEST(I18nTest, UnknownLanguageAndMissingStoreGiveEmptyText) {
  EXPECT_EQ(T(kRu, "m05"), "") << "before Init there is no store";
  ASSERT_TRUE(Init().has_value());
  EXPECT_EQ(T(Lang{"en"}, "m05"), "");
}

}  // namespace
}  // namespace i18n
