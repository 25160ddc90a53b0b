#include "internal/handlers/public/feed_format.h"

#include <gtest/gtest.h>

namespace handler::feed {
namespace {

using namespace std::chrono;

struct LinkCase {
  std::string_view name;
  std::string_view html;
  std::string_view want;
};

class AbsoluteLinksTest : public testing::TestWithParam<LinkCase> {};

TEST_P(AbsoluteLinksTest, RootRelativeHrefAndSrcGetTheBase) {
  EXPECT_EQ(AbsoluteLinks(GetParam().html, "https://b.example"), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AbsoluteLinksTest,
    testing::Values(
        LinkCase{"DoubleQuoted", "<a href=\"/x\">/y</a>", "<a href=\"https://b.example/x\">/y</a>"},
        LinkCase{"SingleQuotedAndUpperCase", "<IMG SRC='/i.png' alt='/no'>",
                 "<IMG SRC='https://b.example/i.png' alt='/no'>"},
        LinkCase{"Unquoted", "<img src=/i.png>", "<img src=https://b.example/i.png>"},
        LinkCase{"SpacesAroundEquals", "<a class=c href = \"/x\">",
                 "<a class=c href = \"https://b.example/x\">"},
        LinkCase{"OtherFormsStay",
                 "<a href=\"//cdn.example/x\"><a href=\"https://o.example/\"><a href=\"x\">"
                 "<a href=\"#top\"><a href=\"\">",
                 "<a href=\"//cdn.example/x\"><a href=\"https://o.example/\"><a href=\"x\">"
                 "<a href=\"#top\"><a href=\"\">"},
        LinkCase{"DataHrefIsAnotherAttribute", "<a data-href=\"/x\" href=\"/y\">",
                 "<a data-href=\"/x\" href=\"https://b.example/y\">"},
        LinkCase{"CommentsAndScriptsStay",
                 "<!-- <a href=\"/c\"> --><script>var s = '<img src=\"/s\">';</script>"
                 "<a href=\"/after\">",
                 "<!-- <a href=\"/c\"> --><script>var s = '<img src=\"/s\">';</script>"
                 "<a href=\"https://b.example/after\">"},
        LinkCase{"TextAndStrayAngles", "1 < 2 and <3 /x", "1 < 2 and <3 /x"},
        LinkCase{"SelfClosingAndBareAttributes", "<img hidden src=\"/i\"/><br/>",
                 "<img hidden src=\"https://b.example/i\"/><br/>"},
        LinkCase{"UnterminatedTagKeepsItsBytes", "<a href=\"/x", "<a href=\"https://b.example/x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FeedDatesTest, UtcWithEnglishNames) {
  const Time time = sys_days{2024y / March / 5} + 9h + 7min + 3s;
  EXPECT_EQ(Rfc822(time), "Tue, 05 Mar 2024 09:07:03 +0000");
  EXPECT_EQ(Rfc3339(time), "2024-03-05T09:07:03Z");
}

TEST(PathSegmentTest, KeepsUnreservedAndEncodesTheRest) {
  EXPECT_EQ(PathSegment("a-b_c.d~9"), "a-b_c.d~9");
  EXPECT_EQ(PathSegment("a b/c?d#e%"), "a%20b%2Fc%3Fd%23e%25");
  EXPECT_EQ(PathSegment("ё"), "%D1%91");
}

}  // namespace
}  // namespace handler::feed
