#include "internal/handlers/public/search.h"

#include <gtest/gtest.h>

#include <string>

namespace handler::search {
namespace {

const std::string kOpen(models::kSearchMarkStart);
const std::string kClose(models::kSearchMarkEnd);

TEST(SearchExcerptTest, KeepsOnlyTheMarksAsMarkup) {
  struct Case {
    std::string headline;
    std::string html;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a " + kOpen + "word" + kClose + " b", "a <mark>word</mark> b"},
      {kOpen + "<script>" + kClose, "<mark>&lt;script&gt;</mark>"},
      // The stored text's own references are read, then escaped once.
      {"&lt;b&gt; &amp; &quot;x&quot; &#39;", "&lt;b&gt; &amp; &#34;x&#34; &#39;"},
      {"&amp;lt;", "&amp;lt;"},
      {"&unknown; &", "&amp;unknown; &amp;"},
      // Unpaired markers make no broken markup.
      {kOpen + "open", "<mark>open</mark>"},
      {"close" + kClose + " tail", "close tail"},
      {kOpen + kOpen + "twice" + kClose + kClose, "<mark>twice</mark>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExcerptHtml(c.headline), c.html) << c.headline;
}

TEST(SearchQueryTest, RefusesWhatTheDatabaseCannotReadOrIsTooLong) {
  struct Case {
    std::string query;
    std::optional<std::string_view> problem;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"байкал -лёд \"or\"", std::nullopt},
      {std::string(kMaxSearchQueryChars, 'x'), std::nullopt},
      // Characters, not bytes: 256 Cyrillic letters are 512 bytes.
      {[] {
         std::string s;
         for (std::size_t i = 0; i < kMaxSearchQueryChars; ++i) s += "ж";
         return s;
       }(),
       std::nullopt},
      {std::string(kMaxSearchQueryChars + 1, 'x'), "search_query_too_long"},
      {std::string("a\0b", 3), "search_query_invalid"},
      {"\xFF", "search_query_invalid"},
      {"\xC0\xAF", "search_query_invalid"},
      {"ok\xD0", "search_query_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QueryProblem(c.query), c.problem) << c.query.size() << " bytes";
  }
}

TEST(SearchQueryTest, TrimsWhiteSpaceAndPicksTheDictionary) {
  EXPECT_EQ(Trimmed(" \t байкал  \n"), "байкал");
  EXPECT_EQ(Trimmed(" \t\r\n"), "");
  EXPECT_EQ(ConfigOf("en"), "english");
  for (const char* language : {"", "ru", "de"}) EXPECT_EQ(ConfigOf(language), "russian");
}

}  // namespace
}  // namespace handler::search
