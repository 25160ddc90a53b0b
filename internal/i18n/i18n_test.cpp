#include "internal/i18n/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <iterator>
#include <set>

#include "common/logger/logger.h"
#include "common/logger/test_support.h"
#include "internal/i18n/en_table.h"
#include "internal/i18n/ru_table.h"

namespace i18n {
namespace {

const Lang kRu{"ru"};

std::vector<std::string> KeysOf(std::string_view json) {
  const boost::json::value table = boost::json::parse(json);
  std::vector<std::string> keys;
  for (const auto& member : table.as_object()) keys.emplace_back(member.key());
  return keys;
}

// The page texts' keys come first, in their order; the shipped templates'
// own texts follow.
TEST(I18nTest, TableStartsWithThePageTextsInOrder) {
  std::vector<std::string> keys = KeysOf(kRussianTable);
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
                                       "search_page_title",
                                       "search_prompt",
                                       "search_found",
                                       "search_nothing",
                                       "search_did_you_mean",
                                       "search_err_title",
                                       "search_query_invalid",
                                       "search_query_too_long",
                                       "search_opensearch_desc",
                                       "admin_scheduled_for"};
  for (int m = 1; m <= 12; ++m) expected.push_back((m < 10 ? "m0" : "m") + std::to_string(m));
  ASSERT_GE(keys.size(), expected.size());
  keys.resize(expected.size());
  EXPECT_EQ(keys, expected);
}

// A text added to one language only would show as an empty text in the
// other; the tables must hold the same keys, and no key twice.
TEST(I18nTest, LanguagesHaveTheSameKeys) {
  const std::vector<std::string> russian = KeysOf(kRussianTable);
  const std::vector<std::string> english = KeysOf(kEnglishTable);
  const std::set<std::string> russian_set(russian.begin(), russian.end());
  const std::set<std::string> english_set(english.begin(), english.end());
  EXPECT_EQ(russian_set.size(), russian.size()) << "a key appears twice in ru.json";
  EXPECT_EQ(english_set.size(), english.size()) << "a key appears twice in en.json";
  std::vector<std::string> only_russian;
  std::vector<std::string> only_english;
  std::ranges::set_difference(russian_set, english_set, std::back_inserter(only_russian));
  std::ranges::set_difference(english_set, russian_set, std::back_inserter(only_english));
  EXPECT_TRUE(only_russian.empty()) << "only in ru.json: " << testing::PrintToString(only_russian);
  EXPECT_TRUE(only_english.empty()) << "only in en.json: " << testing::PrintToString(only_english);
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
    return T(Lang{"de"}, "m05");
  });
  ASSERT_EQ(unknown_language.size(), 1u);
  EXPECT_EQ(unknown_language[0].at("level"), "WARN");
  EXPECT_EQ(unknown_language[0].at("msg"), "i18n: language de not initialized");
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

TEST(I18nTest, EnglishLooksUpAndFormats) {
  ASSERT_TRUE(Init().has_value());
  const Lang en{"en"};
  EXPECT_EQ(T(en, "m01"), "January");
  EXPECT_EQ(T(en, "tag_page_desc", "C++"), "articles tagged C++");
  EXPECT_EQ(T(en, "pager_state", "2", "5"), "Page 2 of 5");
  EXPECT_EQ(T(en, "html_lang"), "en");
  EXPECT_EQ(T(en, "og_locale"), "en_US");
  EXPECT_EQ(T(kRu, "og_locale"), "ru_RU");
}

// Only a language with a table can be chosen; anything else reads as
// Russian, so a stale or misspelt choice still serves pages.
TEST(I18nTest, SupportedFallsBackToRussian) {
  const struct {
    std::string_view code;
    std::string want;
  } cases[] = {{"en", "en"}, {"ru", "ru"}, {"", "ru"}, {"EN", "ru"}, {"de", "ru"}};
  for (const auto& c : cases) EXPECT_EQ(Supported(c.code).code, c.want) << c.code;
}

}  // namespace
}  // namespace i18n
