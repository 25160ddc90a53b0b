#include "common/smtp/reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace smtp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Parsed {
  int code;
  std::vector<std::string> lines;
};

struct ReplyCase {
  std::string name;
  std::string input;
  std::vector<Parsed> replies;
  std::size_t consumed;
};

class ParseRepliesTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseRepliesTest, SplitsCompleteReplies) {
  const auto& c = GetParam();
  const ParsedReplies result = ParseReplies(c.input);
  // The text after << is evaluated when the assertion fails, that is, when `error` holds a value
  // to read.
  ASSERT_FALSE(result.error) << result.error->Message();
  ASSERT_EQ(result.replies.size(), c.replies.size());
  for (std::size_t i = 0; i < c.replies.size(); ++i) {
    EXPECT_EQ(result.replies[i].code, c.replies[i].code) << i;
    EXPECT_EQ(result.replies[i].lines, c.replies[i].lines) << i;
  }
  EXPECT_EQ(result.consumed, c.consumed);
}

// The last number counts the bytes of complete replies, line ends included. MultiLine has 15 + 14
// + 16 = 45; CompleteThenPartial has 4 + 12 + 2 = 18 and leaves "235 " for later. An unfinished
// multi-line reply consumes nothing, although its lines are complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRepliesTest,
    ::testing::Values(
        ReplyCase{"SingleLine", "220 mail.test ready\r\n", {{220, {"mail.test ready"}}}, 21},
        ReplyCase{"MultiLine",
                  "250-mail.test\r\n250-8BITMIME\r\n250 AUTH LOGIN\r\n",
                  {{250, {"mail.test", "8BITMIME", "AUTH LOGIN"}}},
                  45},
        ReplyCase{"CodeOnly", "250\r\n", {{250, {""}}}, 5},
        ReplyCase{"BareLineFeed", "221 bye\n", {{221, {"bye"}}}, 8},
        ReplyCase{"TwoReplies", "250 ok\r\n354 go\r\n", {{250, {"ok"}}, {354, {"go"}}}, 16},
        ReplyCase{"PartialLine", "250 o", {}, 0},
        ReplyCase{"UnfinishedMultiLine", "250-first\r\n250-second\r\n", {}, 0},
        ReplyCase{"CompleteThenPartial", "334 VXNlcm5hbWU6\r\n235 ", {{334, {"VXNlcm5hbWU6"}}}, 18},
        ReplyCase{"Empty", "", {}, 0}),
    [](const auto& info) { return info.param.name; });

struct BadCase {
  std::string name;
  std::string input;
  std::string error;
};

class ParseRepliesErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseRepliesErrorTest, ReportsMalformedInput) {
  const auto& c = GetParam();
  const ParsedReplies result = ParseReplies(c.input);
  // Must be an ASSERT, as the next line dereferences the optional.
  ASSERT_TRUE(result.error);
  EXPECT_THAT(result.error->Message(), HasSubstr(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRepliesErrorTest,
    ::testing::Values(
        BadCase{"NotDigits", "2x0 hello\r\n", "malformed server reply"},
        BadCase{"ShortLine", "25\r\n", "malformed server reply"},
        BadCase{"BadSeparator", "250+ok\r\n", "malformed server reply"},
        // Control and non-ASCII bytes never reach the error text as they are.
        BadCase{"UnprintableBytesShownAsQuestionMarks", std::string("x\x01\x7f\xc3\xa9~ \r\n"),
                "reply: \"x????~ \""},
        BadCase{"CodeChangesInsideReply", "250-first\r\n251 last\r\n",
                "code 251 inside a reply of code 250"},
        BadCase{"EndlessLine", "250 " + std::string(kMaxReplyLineLength, 'a'), "line too long"},
        BadCase{"LongCompleteLine", "250 " + std::string(kMaxReplyLineLength, 'a') + "\r\n",
                "line too long"}),
    [](const auto& info) { return info.param.name; });

TEST(ParseReplies, BoundsAReplyThatNeverEnds) {
  // Each line has 106 bytes, far below the line limit, so the reply limit is what stops the 619
  // lines (65614 bytes).
  std::string input;
  while (input.size() <= kMaxReplyLength) input += "250-" + std::string(100, 'x') + "\r\n";
  const ParsedReplies result = ParseReplies(input);
  ASSERT_TRUE(result.error);
  EXPECT_THAT(result.error->Message(), HasSubstr("reply too long"));
}

TEST(ParseReplies, KeepsRepliesBeforeAFault) {
  const ParsedReplies result = ParseReplies("250 ok\r\nnonsense\r\n");
  ASSERT_TRUE(result.error);
  ASSERT_EQ(result.replies.size(), 1u);
  EXPECT_THAT(result.replies[0].lines, ElementsAre("ok"));
  // "250 ok\r\n" is 8 bytes; the faulty line is not counted.
  EXPECT_EQ(result.consumed, 8u);
}

TEST(Reply, DescribesItselfOnOneLine) {
  const Reply reply{.code = 550, .lines = {"5.1.1 no such user", "try again"}};
  EXPECT_EQ(reply.Describe(), "550 5.1.1 no such user try again");
  // A single empty line must add no space after the code.
  EXPECT_EQ((Reply{.code = 221, .lines = {""}}.Describe()), "221");
}

}  // namespace
}  // namespace smtp
