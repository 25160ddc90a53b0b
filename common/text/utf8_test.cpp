#include "common/text/utf8.h"

#include <gtest/gtest.h>

namespace text {
namespace {

struct DecodeCase {
  std::string_view name;
  std::string_view input;
  std::optional<char32_t> value;  // nothing: invalid
  std::size_t size;
};

class DecodeUtf8Test : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, DecodesFirstSequence) {
  const DecodeCase& c = GetParam();
  const auto decoded = DecodeUtf8(c.input);
  if (!c.value) {
    EXPECT_FALSE(decoded.has_value());
    EXPECT_EQ(Utf8SequenceLength(c.input), 0u);
    return;
  }
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->value, *c.value);
  EXPECT_EQ(decoded->size, c.size);
  EXPECT_EQ(Utf8SequenceLength(c.input), c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeUtf8Test,
    testing::Values(DecodeCase{"Empty", "", std::nullopt, 0}, DecodeCase{"Ascii", "az", U'a', 1},
                    DecodeCase{"Nul", std::string_view("\0x", 2), U'\0', 1},
                    DecodeCase{"TwoBytes", "\xC3\xA9x", U'\u00E9', 2},
                    DecodeCase{"ThreeBytes", "\xE2\x82\xAC", U'\u20AC', 3},
                    DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4},
                    DecodeCase{"Largest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
                    DecodeCase{"LoneContinuation", "\x80", std::nullopt, 0},
                    DecodeCase{"OverlongLeadC0", "\xC0\xAF", std::nullopt, 0},
                    DecodeCase{"OverlongThree", "\xE0\x80\xAF", std::nullopt, 0},
                    DecodeCase{"OverlongFour", "\xF0\x8F\xBF\xBF", std::nullopt, 0},
                    DecodeCase{"Surrogate", "\xED\xA0\x80", std::nullopt, 0},
                    DecodeCase{"PastMax", "\xF4\x90\x80\x80", std::nullopt, 0},
                    DecodeCase{"LeadF5", "\xF5\x80\x80\x80", std::nullopt, 0},
                    DecodeCase{"Truncated", "\xE2\x82", std::nullopt, 0},
                    DecodeCase{"BadContinuation", "\xE2\x28\xA1", std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsValidUtf8Test, AcceptsOnlyWholeValidTexts) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
      {std::string_view("a\0b", 3), true},  // NUL is valid UTF-8; callers that refuse it say so
      {"\xFF", false},
      {"ok\xFF", false},
      {"\xD0\xBF\xD1", false},  // valid, then a truncated sequence
      {"\xED\xA0\x80", false},
  };
  for (const auto& [input, valid] : cases) {
    EXPECT_EQ(IsValidUtf8(input), valid) << testing::PrintToString(std::string(input));
  }
}

TEST(AppendUtf8Test, RoundTripsEachEncodingLength) {
  for (const char32_t cp :
       {U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'}) {
    std::string out = "<";
    AppendUtf8(out, cp);
    const auto decoded = DecodeUtf8(std::string_view(out).substr(1));
    ASSERT_TRUE(decoded.has_value()) << static_cast<unsigned>(cp);
    EXPECT_EQ(decoded->value, cp);
    EXPECT_EQ(decoded->size + 1, out.size());
  }
}

}  // namespace
}  // namespace text
