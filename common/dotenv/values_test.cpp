/*
 * Runs the parsers over tables of texts, pairing each accepted text with its value and each
 * refused one with its full error message. The message comparisons pin down which check refused a
 * text, not just that it failed. Changing an error's wording therefore means changing these tables
 * as well.
 */
#include "common/dotenv/values.h"

#include <gtest/gtest.h>

#include <limits>

namespace dotenv {
namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// The same digits change meaning with their prefix: "017" and "0o17" are both 15, while "00" and
// "007" show that extra zeros are harmless in octal.
TEST(ParseUint16Test, AcceptedTexts) {
  const std::vector<std::pair<std::string, uint16_t>> cases = {
      {"", 0},          {"0", 0},          {"8080", 8080}, {"65535", 65535}, {"0x1F90", 8080},
      {"0X1f90", 8080}, {"0o17", 15},      {"017", 15},    {"0b101", 5},     {"0B11", 3},
      {"00", 0},        {"0xFFFF", 65535}, {"007", 7},
  };
  for (const auto& [text, want] : cases) {
    const errors::Result<uint16_t> got = ParseUint16(text);
    // The assertion must precede the dereference below, since reading the value of a failed result
    // is undefined. The streamed error is evaluated only when the assertion fails, so it is not
    // touched on success.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << text;
  }
}

// Covers both kinds of refusal. The 23-digit text would not fit in 64 bits either, so it shows
// that accumulation stops at the limit. "08" is invalid rather than 8 because its leading zero
// selects octal, and signs, blanks and separators are not digits in any base.
TEST(ParseUint16Test, RefusedTextsAreQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"65536", "16-bit number \"65536\" out of range"},
      {"0x10000", "16-bit number \"0x10000\" out of range"},
      {"99999999999999999999999", "16-bit number \"99999999999999999999999\" out of range"},
      {"80a", "invalid 16-bit number \"80a\""},
      {"-1", "invalid 16-bit number \"-1\""},
      {"+1", "invalid 16-bit number \"+1\""},
      {" 80", "invalid 16-bit number \" 80\""},
      {"0x", "invalid 16-bit number \"0x\""},
      {"08", "invalid 16-bit number \"08\""},
      {"0b2", "invalid 16-bit number \"0b2\""},
      {"1_000", "invalid 16-bit number \"1_000\""},
  };
  for (const auto& [text, want] : cases) {
    const errors::Result<uint16_t> got = ParseUint16(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Message(), want);
  }
}

// The two limits are tried from both sides: 4294967295 is the last accepted value, and 4294967296
// and 0x100000000 are the same first value beyond it.
TEST(ParseUint32Test, TakesThe32BitRangeInEveryBase) {
  const std::vector<std::pair<std::string, uint32_t>> accepted = {
      {"", 0},
      {"10485760", 10485760},
      {"4294967295", 4294967295u},
      {"0xA00000", 10485760},
      {"0b1", 1},
      {"017", 15},
  };
  for (const auto& [text, want] : accepted) {
    const errors::Result<uint32_t> got = ParseUint32(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << text;
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"4294967296", "32-bit number \"4294967296\" out of range"},
      {"0x100000000", "32-bit number \"0x100000000\" out of range"},
      {"10MiB", "invalid 32-bit number \"10MiB\""},
      {"-1", "invalid 32-bit number \"-1\""},
  };
  for (const auto& [text, want] : refused) {
    const errors::Result<uint32_t> got = ParseUint32(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Message(), want);
  }
}

// Matching is exact: mixed case such as "tRUE", a leading blank and numbers other than 0 and 1 are
// errors, not false.
TEST(ParseFlagTest, TheListedTextsOnly) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    const errors::Result<bool> got = ParseFlag(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_TRUE(*got) << text;
  }
  for (const char* text : {"", "0", "f", "F", "FALSE", "false", "False"}) {
    const errors::Result<bool> got = ParseFlag(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_FALSE(*got) << text;
  }
  for (const char* text : {"yes", "no", "tRUE", "on", "2", " true"}) {
    const errors::Result<bool> got = ParseFlag(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Message(), "invalid flag \"" + std::string(text) + "\"");
  }
}

// The long fraction keeps all its digits, as leading zeros leave the value at 0 and the scale is a
// double; what it adds is far below 1 ns and truncates to zero. The last two rows are the ends of
// the 64-bit range, where the negative magnitude is one larger.
TEST(ParseDurationTest, AcceptedTexts) {
  const std::vector<std::pair<std::string, nanoseconds>> cases = {
      {"0", 0ns},
      {"-0", 0ns},
      {"+0", 0ns},
      {"0s", 0ns},
      {"300ms", 300ms},
      {"90s", 90s},
      {"24h", 24h},
      {"1h30m", 90min},
      {"1.5h", 90min},
      {".5s", 500ms},
      {"1.s", 1s},
      {"-1.5s", -1500ms},
      {"+2m", 2min},
      {"1ns", 1ns},
      {"2us", 2us},
      {"3\xC2\xB5s", 3us},
      {"3\xCE\xBCs", 3us},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.000000001s", 1ns},
      {"1.0000000000000000000001s", 1s},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const auto& [text, want] : cases) {
    const errors::Result<nanoseconds> got = ParseDuration(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(got->count(), want.count()) << text;
  }
}

// The range rows fail at different points: "99999999999999999999s" while its digits are read,
// "3000000h" when multiplied by its unit, and "9223372036854775808ns" at the final check for
// positive values. "1h30" shows that a valid first part does not excuse a later number without a
// unit.
TEST(ParseDurationTest, RefusedTextsAreQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "invalid duration \"\""},
      {"-", "invalid duration \"-\""},
      {"3600", "missing unit in duration \"3600\""},
      {"1h30", "missing unit in duration \"1h30\""},
      {"00", "missing unit in duration \"00\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {"1 s", "unknown unit \" s\" in duration \"1 s\""},
      {"1S", "unknown unit \"S\" in duration \"1S\""},
      {"s", "invalid duration \"s\""},
      {".s", "invalid duration \".s\""},
      {"1s-2s", "unknown unit \"s-\" in duration \"1s-2s\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
      {"99999999999999999999s", "invalid duration \"99999999999999999999s\""},
  };
  for (const auto& [text, want] : cases) {
    const errors::Result<nanoseconds> got = ParseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().Message(), want);
  }
}

}  // namespace
}  // namespace dotenv
