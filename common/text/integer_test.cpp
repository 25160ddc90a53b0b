/*
 * Tests ParseInteger with a table of signed cases and a few unsigned limits, telling malformed
 * text from numbers that do not fit.
 */
#include "common/text/integer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace text {
namespace {

// `want` holds either the value or the error, so one comparison covers both outcomes.
struct Case {
  std::string_view text;
  PlusSign plus;
  std::expected<std::int64_t, IntegerError> want;
};

TEST(IntegerTest, SignedReadsTheWholeTextOrSaysWhyNot) {
  const auto syntax = std::unexpected(IntegerError::kSyntax);
  const auto range = std::unexpected(IntegerError::kOutOfRange);
  const Case cases[] = {
      {"0", PlusSign::kRefused, 0},
      {"-3", PlusSign::kRefused, -3},
      {"007", PlusSign::kRefused, 7},
      {"9223372036854775807", PlusSign::kRefused, INT64_MAX},
      {"-9223372036854775808", PlusSign::kRefused, INT64_MIN},
      {"+5", PlusSign::kAllowed, 5},
      {"+5", PlusSign::kRefused, syntax},
      {"+-5", PlusSign::kAllowed, syntax},
      {"++5", PlusSign::kAllowed, syntax},
      {"+", PlusSign::kAllowed, syntax},
      {"", PlusSign::kAllowed, syntax},
      {"-", PlusSign::kRefused, syntax},
      {" 5", PlusSign::kRefused, syntax},
      {"5 ", PlusSign::kRefused, syntax},
      {"5x", PlusSign::kRefused, syntax},
      {"0x10", PlusSign::kRefused, syntax},
      {"1.0", PlusSign::kRefused, syntax},
      {"9223372036854775808", PlusSign::kRefused, range},
      {"+9223372036854775808", PlusSign::kAllowed, range},
      {"-9223372036854775809", PlusSign::kRefused, range},
      {"99999999999999999999x", PlusSign::kRefused, syntax},
  };
  // Syntax wins over range: "99999999999999999999x" is too large as well, but the leftover "x" is
  // noticed first. A lone "+" is empty once the sign is removed, and so has no digits.
  for (const Case& c : cases) {
    EXPECT_EQ(ParseInteger<std::int64_t>(c.text, c.plus), c.want) << '"' << c.text << '"';
  }
}

TEST(IntegerTest, UnsignedRefusesEveryMinusAndHoldsTheFullRange) {
  EXPECT_EQ(ParseInteger<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(ParseInteger<std::uint64_t>("18446744073709551616"),
            std::unexpected(IntegerError::kOutOfRange));
  // For an unsigned type from_chars does not take a minus sign and stops at the first character,
  // so even "-0" is a syntax error and not zero.
  EXPECT_EQ(ParseInteger<std::uint64_t>("-0"), std::unexpected(IntegerError::kSyntax));
  EXPECT_EQ(ParseInteger<std::uint64_t>("+-1", PlusSign::kAllowed),
            std::unexpected(IntegerError::kSyntax));
  // One above the largest 8-bit value, 255, which shows that the limit follows the type asked for.
  EXPECT_EQ(ParseInteger<std::uint8_t>("256"), std::unexpected(IntegerError::kOutOfRange));
}

}  // namespace
}  // namespace text
