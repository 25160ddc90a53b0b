#include "common/text/quote.h"

#include <gtest/gtest.h>

namespace text {
namespace {

constexpr QuoteStyle kMessage{InvalidUtf8::kHexEscape, ControlEscapes::kHex};
constexpr QuoteStyle kJSON{InvalidUtf8::kReplace, ControlEscapes::kJSON};
constexpr QuoteStyle kRaw{InvalidUtf8::kKeep, ControlEscapes::kHex};

struct QuoteCase {
  std::string_view name;
  std::string_view input;
  std::string_view message;  // kMessage
  std::string_view json;     // kJSON
  std::string_view raw;      // kRaw
};

class QuotedTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTest, EachStyle) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(Quoted(c.input, kMessage), c.message);
  EXPECT_EQ(Quoted(c.input, kJSON), c.json);
  EXPECT_EQ(Quoted(c.input, kRaw), c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedTest,
    testing::Values(
        QuoteCase{"Empty", "", R"("")", R"("")", R"("")"},
        QuoteCase{"Plain", "a b", R"("a b")", R"("a b")", R"("a b")"},
        QuoteCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")", R"("a\"b\\c")"},
        QuoteCase{"CommonControls", "\n\r\t", R"("\n\r\t")", R"("\n\r\t")", R"("\n\r\t")"},
        QuoteCase{"BackspaceFormFeed", "\b\f", R"("\x08\x0c")", R"("\b\f")", R"("\x08\x0c")"},
        QuoteCase{"OtherControls", std::string_view("\0\x1f", 2), R"("\x00\x1f")",
                  R"("\u0000\u001f")", R"("\x00\x1f")"},
        QuoteCase{"Delete", "\x7f", R"("\x7f")", "\"\x7f\"", R"("\x7f")"},
        QuoteCase{"ValidUtf8", "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\"",
                  "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        QuoteCase{"InvalidByte", "a\xFFz", R"("a\xffz")", "\"a\xEF\xBF\xBDz\"", "\"a\xFFz\""},
        // Each byte of a truncated sequence is reported on its own.
        QuoteCase{"TruncatedSequence", "\xE2\x82", R"("\xe2\x82")", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"",
                  "\"\xE2\x82\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppendQuotedTest, KeepsWhatIsAlreadyThere) {
  std::string out = "key=";
  AppendQuoted(out, "v\n", kJSON);
  EXPECT_EQ(out, R"(key="v\n")");
}

}  // namespace
}  // namespace text
