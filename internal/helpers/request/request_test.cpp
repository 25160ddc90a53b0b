/*
 * Pins which texts are accepted as ids and the exact message for those that are not. Both tests
 * run a table through the overload that takes text, so no request has to be built.
 */
#include "internal/helpers/request/request.h"

#include <gtest/gtest.h>

#include <string>

namespace request {
namespace {

TEST(ConvertToUint64Test, ReadsNonNegativeIds) {
  // A plus sign, leading zeros and a minus before zero are all accepted. The last entry is the
  // largest signed 64-bit value.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0", 0}, {"5", 5}, {"+7", 7}, {"007", 7}, {"-0", 0}, {"9223372036854775807", INT64_MAX},
  };
  for (const auto& [text, id] : cases) {
    const auto converted = ConvertToUint64(text);
    ASSERT_TRUE(converted) << text << ": " << converted.error().Message();
    EXPECT_EQ(*converted, id) << text;
  }
}

TEST(ConvertToUint64Test, RefusesNegativesAndNonNumbers) {
  // The smallest signed 64-bit value still parses and fails on its sign, whereas one past the
  // largest fails as out of range. A leading blank, a fraction or a doubled sign is a syntax
  // error.
  const std::pair<const char*, const char*> cases[] = {
      {"-3", "value must be positive"},
      {"-9223372036854775808", "value must be positive"},
      {"abc", "failed to convert: parsing \"abc\": invalid syntax"},
      {"", "failed to convert: parsing \"\": invalid syntax"},
      {"12a", "failed to convert: parsing \"12a\": invalid syntax"},
      {" 1", "failed to convert: parsing \" 1\": invalid syntax"},
      {"+", "failed to convert: parsing \"+\": invalid syntax"},
      {"+-1", "failed to convert: parsing \"+-1\": invalid syntax"},
      {"1.5", "failed to convert: parsing \"1.5\": invalid syntax"},
      {"9223372036854775808",
       "failed to convert: parsing \"9223372036854775808\": value out of range"},
  };
  for (const auto& [text, message] : cases) {
    const auto converted = ConvertToUint64(text);
    ASSERT_FALSE(converted) << text;
    EXPECT_EQ(converted.error().Message(), message);
  }
}

}  // namespace
}  // namespace request
