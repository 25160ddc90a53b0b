/*
 * Checks the ASCII helpers at the edges of their ranges: the neighbours of the letters, blank-only
 * text and all 256 byte values.
 */
#include "common/text/ascii.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace text {
namespace {

TEST(AsciiTest, CaseFoldsOnlyAsciiLetters) {
  // "@", "[", "`" and "{" sit directly before and after the two letter ranges, so a bound that is
  // off by one would change them.
  EXPECT_EQ(ToLowerAscii("Content-TYPE @[`{"), "content-type @[`{");
  EXPECT_EQ(ToUpperAscii("auth login @[`{"), "AUTH LOGIN @[`{");
  EXPECT_EQ(ToLowerAscii("ÄБ"), "ÄБ") << "bytes above 0x7F stay as they are";
  EXPECT_TRUE(EqualsIgnoreCase("MailTo", "mailto"));
  EXPECT_FALSE(EqualsIgnoreCase("mailto", "mailt"));
  // These two are 32 apart, just like "A" and "a", so folding by that distance without a range
  // check would make them equal.
  EXPECT_FALSE(EqualsIgnoreCase("@", "`"));
  EXPECT_TRUE(StartsWithIgnoreCase("</SCRIPT>", "</script"));
  EXPECT_FALSE(StartsWithIgnoreCase("</scr", "</script"));
}

TEST(AsciiTest, TrimSpaceTakesEveryKindOfBlankFromBothEnds) {
  EXPECT_EQ(TrimSpace(" \t\r\n\f\vUsername: \v"), "Username:");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
}

// The C library's classes in the "C" locale are the reference: every byte,
// including those above 0x7F, must land in the same classes.
TEST(AsciiTest, ClassesMatchTheCLocaleForEveryByte) {
  // The C functions need the value as an int from 0 to 255, while `c` may be negative where char
  // is signed.
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    SCOPED_TRACE(i);
    EXPECT_EQ(IsAsciiDigit(c), std::isdigit(i) != 0);
    EXPECT_EQ(IsAsciiAlpha(c), std::isalpha(i) != 0);
    EXPECT_EQ(IsAsciiAlnum(c), std::isalnum(i) != 0);
    EXPECT_EQ(IsAsciiHexDigit(c), std::isxdigit(i) != 0);
    EXPECT_EQ(IsAsciiControl(c), std::iscntrl(i) != 0);
    EXPECT_EQ(IsAsciiSpace(c), std::isspace(i) != 0);
    const int hex = HexDigitValue(c);
    EXPECT_EQ(hex >= 0, std::isxdigit(i) != 0);
    if (hex >= 0) {
      EXPECT_EQ(hex, std::stoi(std::string(1, c), nullptr, 16));
    }
  }
}

}  // namespace
}  // namespace text
