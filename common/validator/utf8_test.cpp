/*
 * Tests code point counting and first-letter upper-casing with tables of UTF-8 literals, including
 * malformed sequences, which must be counted or passed through rather than refused.
 */
#include "common/validator/utf8.h"

#include <gtest/gtest.h>

namespace validator {
namespace {

TEST(CountCodePointsTest, CountsCharactersNotBytes) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"Тег", 3},
      {"日本", 2},
      {"\xF0\x9F\x98\x80", 1},  // one emoji, four bytes
      {"\xFF\xFE", 2},          // invalid bytes count one each
      {"\xD0", 1},              // a sequence cut short
      {"\xC0\x80", 2},          // an overlong form
      {"\xED\xA0\x80", 3},      // a surrogate
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(CountCodePoints(text), count) << text;
}

TEST(UpperFirstTest, RaisesOnlyTheFirstLetter) {
  // In the last row the literal is split after "\xFF" because a hex escape takes in every hex
  // digit that follows, and a, b and c are hex digits. Scripts without case and invalid first
  // bytes come back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "Abc"},
      {"название должно", "Название должно"},
      {"ёж", "Ёж"},
      {"я", "Я"},
      {"ґанок", "Ґанок"},
      {"ӂ", "Ӂ"},
      {"élan", "Élan"},
      {"ÿ", "Ÿ"},
      {"ł", "Ł"},
      {"ω", "Ω"},
      {"ς", "Σ"},
      {"Уже", "Уже"},
      {"1abc", "1abc"},
      {"日本", "日本"},
      {"\xFF"
       "abc",
       "\xFF"
       "abc"},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(UpperFirst(text), upper) << text;
}

}  // namespace
}  // namespace validator
