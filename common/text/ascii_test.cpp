#include "common/text/ascii.h"

#include <gtest/gtest.h>

namespace text {
namespace {

TEST(AsciiTest, CaseFoldsOnlyAsciiLetters) {
  EXPECT_EQ(ToLowerAscii("Content-TYPE @[`{"), "content-type @[`{");
  EXPECT_EQ(ToUpperAscii("auth login @[`{"), "AUTH LOGIN @[`{");
  EXPECT_EQ(ToLowerAscii("ÄБ"), "ÄБ") << "bytes above 0x7F stay as they are";
  EXPECT_TRUE(EqualsIgnoreCase("MailTo", "mailto"));
  EXPECT_FALSE(EqualsIgnoreCase("mailto", "mailt"));
  EXPECT_FALSE(EqualsIgnoreCase("@", "`"));
  EXPECT_TRUE(StartsWithIgnoreCase("</SCRIPT>", "</script"));
  EXPECT_FALSE(StartsWithIgnoreCase("</scr", "</script"));
}

TEST(AsciiTest, TrimSpaceTakesEveryKindOfBlankFromBothEnds) {
  EXPECT_EQ(TrimSpace(" \t\r\n\f\vUsername: \v"), "Username:");
  EXPECT_EQ(TrimSpace(" \t "), "");
  EXPECT_EQ(TrimSpace("a b"), "a b");
}

}  // namespace
}  // namespace text
