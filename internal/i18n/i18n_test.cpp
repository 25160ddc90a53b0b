#include "internal/i18n/i18n.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "common/logger/logger.h"
#include "common/logger/test_support.h"
#include "internal/i18n/ru_table.h"

namespace i18n {
namespace {

const Lang kRu{"ru"};

TEST(I18nTest, TableHasItsKeysInOrder) {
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
                                       "forbidden_err_title",
                                       "forbidden_err_desc",
                                       "forbidden_err_origin_desc",
                                       "forbidden_err_link_desc",
                                       "too_many_attempts_title",
                                       "too_many_attempts_desc",
                                       "wait_seconds_one",
                                       "wait_seconds_few",
                                       "wait_seconds_many",
                                       "wait_minutes_one",
                                       "wait_minutes_few",
                                       "wait_minutes_many",
                                       "admin_change_password_title",
                                       "admin_incorrect_old_password",
                                       "admin_new_password_too_short",
                                       "admin_new_password_too_long",
                                       "admin_add_tag_title",
                                       "admin_edit_tag_title",
                                       "err_tag_exists",
                                       "admin_add_article_title",
                                       "admin_edit_article_title",
                                       "admin_article_revisions_title",
                                       "admin_article_revision_title",
                                       "err_article_exists",
                                       "admin_add_page_title",
                                       "admin_edit_page_title",
                                       "err_page_exists",
                                       "err_page_address_invalid",
                                       "err_page_address_reserved",
                                       "err_invalid_date",
                                       "err_unlinkable_url",
                                       "err_control_characters",
                                       "err_markdown_too_large",
                                       "err_markdown_busy",
                                       "admin_scheduled_for"};
  for (int m = 1; m <= 12; ++m) expected.push_back((m < 10 ? "m0" : "m") + std::to_string(m));
  EXPECT_EQ(keys, expected);
}

// Each case logs through a fresh process-wide logger in a child process. This
// test comes before any test that runs Init in this process.
std::vector<boost::json::object> RecordsOf(const std::function<std::string()>& body) {
  const auto run = logger::test_support::RunInChild([&] {
    logger::ConfigOptions options;
    options.Add(logger::WithStdoutLogEnabled(true));
    options.Add(logger::WithStdoutLogLevel("DEBUG"));
    if (!logger::Init(logger::NewConfig(options))) return std::vector<std::string>{"init failed"};
    return std::vector<std::string>{body()};
  });
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.report.size(), 1u);
  EXPECT_EQ(run.report.empty() ? "?" : run.report[0], "") << "every lookup gives the empty text";
  return logger::test_support::ParseRecords(run.out);
}

TEST(I18nTest, MissingStoreLanguageAndKeyGiveEmptyTextWithTheirRecords) {
  const auto no_store = RecordsOf([] { return T(kRu, "m05"); });
  ASSERT_EQ(no_store.size(), 1u);
  EXPECT_EQ(no_store[0].at("level"), "ERROR");
  EXPECT_EQ(no_store[0].at("msg"), "i18n not initialized");

  const auto unknown_language = RecordsOf([] {
    if (!Init()) return std::string("init failed");
    return T(Lang{"en"}, "m05");
  });
  ASSERT_EQ(unknown_language.size(), 1u);
  EXPECT_EQ(unknown_language[0].at("level"), "WARN");
  EXPECT_EQ(unknown_language[0].at("msg"), "i18n: language en not initialized");
  EXPECT_EQ(unknown_language[0].size(), 3u) << "time, level and msg: no request attributes";

  const auto missing_key = RecordsOf([] {
    if (!Init()) return std::string("init failed");
    return T(kRu, "no_such_key");
  });
  EXPECT_TRUE(missing_key.empty());
}

TEST(I18nTest, LooksUpAndFormats) {
  ASSERT_TRUE(Init().has_value());
  ASSERT_TRUE(Init().has_value()) << "a second Init must succeed and change nothing";
  struct Case {
    std::string key;
    std::vector<std::string_view> args;
    std::string want;
  };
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
  EXPECT_EQ(T(kRu, "tag_page_title", std::string("Тег")), "Тег<br>Тег");
}

}  // namespace
}  // namespace i18n
