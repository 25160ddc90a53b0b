#include "common/validator/rules.h"

#include <gtest/gtest.h>

#include <string>

namespace validator {
namespace {

static_assert(detail::IsValidRuleList("required"));
static_assert(detail::IsValidRuleList("required,max=255"));
static_assert(detail::IsValidRuleList("uri,max=0"));
static_assert(!detail::IsValidRuleList(""));
static_assert(!detail::IsValidRuleList("requried"));
static_assert(!detail::IsValidRuleList("required,"));
static_assert(!detail::IsValidRuleList("max="));
static_assert(!detail::IsValidRuleList("max=-1"));
static_assert(!detail::IsValidRuleList("max=12a"));
static_assert(!detail::IsValidRuleList("max=99999999999999999999"));

TEST(RequiredTest, AnyTextPasses) {
  EXPECT_FALSE(Required(""));
  EXPECT_TRUE(Required(" "));
  EXPECT_TRUE(Required("x"));
}

TEST(MaxLengthTest, CountsCodePoints) {
  std::string cyrillic;
  for (int i = 0; i < 255; ++i) cyrillic += "ж";
  ASSERT_EQ(cyrillic.size(), 510u);
  EXPECT_TRUE(MaxLength(cyrillic, 255));
  EXPECT_FALSE(MaxLength(cyrillic + "ж", 255));
  EXPECT_TRUE(MaxLength(std::string(255, 'a'), 255));
  EXPECT_FALSE(MaxLength(std::string(256, 'a'), 255));
  EXPECT_TRUE(MaxLength("", 0));
  EXPECT_FALSE(MaxLength("a", 0));
}

TEST(RequestUriTest, AcceptsRequestTargets) {
  for (const char* text : {
           "/",
           "/img/cover.png",
           "/img/обложка.png",
           "/img/a b.png",
           "/img/a%20b.png?size=2",
           "/a#section",
           "//cdn.example.com/a.png",
           "*",
           "http://example.com",
           "https://example.com/img/a.png?x=1#top",
           "HTTPS://EXAMPLE.COM/",
           "svn+ssh://host/repo",
           "mailto:author@example.com",
           "urn:isbn:0451450523",
           "http://[::1]:8080/a",
           "http://user:secret@host:8080/",
           "http://host:/",
       }) {
    EXPECT_TRUE(RequestUri(text)) << text;
  }
}

TEST(RequestUriTest, RefusesEverythingElse) {
  for (const char* text : {
           "",
           "#top",
           "img/cover.png",
           "./img/cover.png",
           "../cover.png",
           "cover.png",
           "**",
           "*/a",
           "1http://host/",
           ":no-scheme",
           "ht tp://host/",
           "/img/a\nb.png",
           "/img/a\tb.png",
           "/img/a\x7f",
           "/img/%zz.png",
           "/img/%2",
           "http://host:port/",
           "http://ho st/",
           "http://[::1/",
           "http://[::1]x/",
           "http://host/%g0",
       }) {
    EXPECT_FALSE(RequestUri(text)) << text;
  }
}

TEST(FirstFailureTest, StopsAtTheFirstFailingRule) {
  struct Case {
    std::string text;
    std::string rules;
    std::string tag;  // empty: passes
    std::string param;
  };
  const Case cases[] = {
      {"", "required,max=3", "required", ""},
      {"abcd", "required,max=3", "max", "3"},
      {"abc", "required,max=3", "", ""},
      {"", "uri,max=3", "uri", ""},
      {"relative/path/that/is/long", "uri,max=3", "uri", ""},
      {"/long/absolute", "uri,max=3", "max", "3"},
      {"", "max=3", "", ""},
      // Text comes first, with rules or without.
      {std::string("a\0b", 3), "max=3", "text", ""},
      {"\xFF", "", "text", ""},
      {"ok\xC3", "required", "text", ""},
      {"\xED\xA0\x80", "uri", "text", ""},
      {"\xD0\xB6", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto failed = FirstFailure(c.text, c.rules);
    if (c.tag.empty()) {
      EXPECT_FALSE(failed) << c.text << " / " << c.rules;
      continue;
    }
    ASSERT_TRUE(failed) << c.text << " / " << c.rules;
    EXPECT_EQ(failed->tag, c.tag);
    EXPECT_EQ(failed->param, c.param);
  }
}

}  // namespace
}  // namespace validator
