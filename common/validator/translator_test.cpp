/*
 * Tests the Russian plural rule, the translator's lookups and registration checks, and the locale
 * set's fallback. The fixture loads the Russian messages into a new translator before each of its
 * tests, so those read ready keys; the later tests build their own translator or set, or call the
 * rule directly. Failed lookups and refused registrations convert to false, which is how the error
 * cases are checked.
 */
#include "common/validator/translator.h"

#include <gtest/gtest.h>

#include "common/validator/ru_translations.h"

namespace validator {
namespace {

class RussianTranslatorTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running against a half-filled translator.
  void SetUp() override { ASSERT_TRUE(RegisterRussianTranslations(validator_, translator_)); }
  Validator validator_;
  Translator translator_{RussianLocale()};
};

// The last digit picks the form, except that 11 to 14 take the form of 5: 21 goes with 1 and 22
// with 2, but 111 goes with 11.
TEST_F(RussianTranslatorTest, PluralOfCharacter) {
  const std::pair<double, const char*> cases[] = {
      {0, "0 символов"},     {1, "1 символ"},       {2, "2 символа"},    {4, "4 символа"},
      {5, "5 символов"},     {11, "11 символов"},   {12, "12 символов"}, {14, "14 символов"},
      {21, "21 символ"},     {22, "22 символа"},    {25, "25 символов"}, {111, "111 символов"},
      {255, "255 символов"}, {1001, "1001 символ"},
  };
  for (const auto& [number, text] : cases) {
    const auto result = translator_.C("max-string-character", number, 0);
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(result) << number;
    EXPECT_EQ(*result, text);
  }
  // One shown fraction digit moves the number to kOther, which has its own text.
  EXPECT_EQ(translator_.C("max-string-character", 1.5, 1).value(), "1.5 символы");
}

TEST_F(RussianTranslatorTest, FillsPlaceholders) {
  EXPECT_EQ(translator_.T("max-string", {"Название", "255 символов"}).value(),
            "Название должен содержать максимум 255 символов");
  EXPECT_FALSE(translator_.T("no-such-key", {}));
  EXPECT_FALSE(translator_.C("no-such-key", 1, 0));
}

TEST(RussianCardinalTest, FollowsTheCldrRule) {
  EXPECT_EQ(RussianCardinal(1, 0), PluralCategory::kOne);
  EXPECT_EQ(RussianCardinal(101, 0), PluralCategory::kOne);
  EXPECT_EQ(RussianCardinal(11, 0), PluralCategory::kMany);
  EXPECT_EQ(RussianCardinal(3, 0), PluralCategory::kFew);
  EXPECT_EQ(RussianCardinal(13, 0), PluralCategory::kMany);
  EXPECT_EQ(RussianCardinal(113, 0), PluralCategory::kMany);
  EXPECT_EQ(RussianCardinal(123, 0), PluralCategory::kFew);
  // The digits shown decide, not the value: 1 written as "1.0" is kOther.
  EXPECT_EQ(RussianCardinal(1, 1), PluralCategory::kOther);
}

TEST(TranslatorTest, RefusesBrokenRegistrations) {
  Translator t(RussianLocale());
  ASSERT_TRUE(t.Add("k", "{0} text"));
  EXPECT_FALSE(t.Add("k", "again"));
  EXPECT_TRUE(t.Add("k", "again {0}", /*override=*/true));
  EXPECT_EQ(t.T("k", {"x"}).value(), "again x");
  EXPECT_FALSE(t.Add("b1", "{0"));
  EXPECT_FALSE(t.Add("b2", "{}"));
  EXPECT_FALSE(t.Add("b3", "{x}"));
  EXPECT_FALSE(t.Add("b4", "a}"));
  EXPECT_FALSE(t.AddCardinal("c", "no number", PluralCategory::kOne));
  EXPECT_FALSE(t.AddCardinal("c", "{0} two", PluralCategory::kTwo));  // Russian has no "two"
  // Only kOne is ever given for "c", so the lookup of 5, a kMany number, has no text to return.
  ASSERT_TRUE(t.AddCardinal("c", "{0} one", PluralCategory::kOne));
  EXPECT_FALSE(t.AddCardinal("c", "{0} again", PluralCategory::kOne));
  // A number whose form was never given.
  EXPECT_FALSE(t.C("c", 5, 0));
}

TEST(TranslatorSetTest, FallsBackForUnknownLocales) {
  const TranslatorSet set(RussianLocale(), {RussianLocale()});
  const auto [ru, ru_found] = set.GetTranslator("ru");
  EXPECT_TRUE(ru_found);
  EXPECT_EQ(ru.LocaleName(), "ru");
  const auto [other, other_found] = set.GetTranslator("en");
  EXPECT_FALSE(other_found);
  EXPECT_EQ(other.LocaleName(), "ru");
}

}  // namespace
}  // namespace validator
