#include "internal/handlers/admin/form_checks.h"

#include <gtest/gtest.h>

#include <string>

namespace admin::detail {
namespace {

TEST(FormChecksTest, AddressesThatLinksCarryAsTheyAre) {
  const struct {
    std::string address;
    bool linkable;
  } cases[] = {
      {"first-article", true},
      {"статья_2024.v2", true},  // the pages' links keep letters of any script
      {"what?now", false},
      {"part#two", false},
      {"a/b", false},
      {"two words", false},
      {"tab\there", false},
      {"new\nline", false},
      {std::string("nul\0x", 5), false},
      {"del\x7F", false},
      {"c1\xC2\x85", false},  // U+0085, a C1 control and white space
      {"no\xC2\xA0"
       "break",
       false},                             // U+00A0
      {"ideographic\xE3\x80\x80", false},  // U+3000
      {"\xFF", true},                      // not UTF-8: the validator's own rule says so
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsLinkableAddress(c.address), c.linkable) << c.address;
  }
}

TEST(FormChecksTest, ControlCharactersBesidesTabAndNewLine) {
  const struct {
    std::string text;
    bool control;
  } cases[] = {
      {"Заголовок статьи", false},
      {"first line\r\nsecond\tcolumn\n", false},
      {"bell\a", true},
      {"escape\x1B"
       "[31m",
       true},
      {"delete\x7F", true},
      {"c1\xC2\x9B", true},  // U+009B, the C1 control sequence introducer
      {"non-breaking\xC2\xA0space", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HasControlCharacter(c.text), c.control) << c.text;
  }
}

}  // namespace
}  // namespace admin::detail
