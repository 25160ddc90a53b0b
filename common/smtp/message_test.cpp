/*
 * Checks the exact bytes of built messages and of their DATA encoding, then the line-break test
 * and the choice of loopback addresses. The encoding cases share one parameterised test, in which
 * each row pairs an input with its full expected output.
 */
#include "common/smtp/message.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "common/smtp/connection.h"

namespace smtp {
namespace {

TEST(BuildMessage, WritesExactlyTheFourHeaders) {
  EXPECT_EQ(BuildMessage("to@x.test", "from@x.test", "Тема", "тело", false),
            "To: to@x.test\r\nFrom: from@x.test\r\nSubject: Тема\r\n"
            "Content-Type: text/plain; charset=\"UTF-8\"\r\n\r\nтело\r\n");
  // An empty subject still gets its header line, with the space after the colon.
  EXPECT_EQ(BuildMessage("to@x.test", "from@x.test", "", "<p>hi</p>", true),
            "To: to@x.test\r\nFrom: from@x.test\r\nSubject: \r\n"
            "Content-Type: text/html; charset=\"UTF-8\"\r\n\r\n<p>hi</p>\r\n");
}

struct DataCase {
  std::string name;
  std::string message;
  std::string data;
};

class EncodeDataTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(EncodeDataTest, NormalisesLineEndsAndStuffsDots) {
  EXPECT_EQ(EncodeData(GetParam().message), GetParam().data);
}

// The case name becomes part of the test name, so it must be unique and hold no spaces or
// punctuation. In DotAtLineStart, "..c" becomes "...c": just the first dot of a line is doubled.
// An empty message yields the closing line alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeDataTest,
    ::testing::Values(DataCase{"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
                      DataCase{"LoneLineFeeds", "a\nb\n", "a\r\nb\r\n.\r\n"},
                      DataCase{"MixedLineEnds", "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n.\r\n"},
                      DataCase{"DotAtLineStart", "a\n.b\r\n..c\r\n", "a\r\n..b\r\n...c\r\n.\r\n"},
                      DataCase{"DotAtMessageStart", ".\r\n", "..\r\n.\r\n"},
                      DataCase{"DotInsideLine", "a.b\r\n", "a.b\r\n.\r\n"},
                      DataCase{"LoneCarriageReturnKept", "a\rb\r\n", "a\rb\r\n.\r\n"},
                      DataCase{"NoFinalLineEnd", "a", "a\r\n.\r\n"},
                      DataCase{"EmptyLines", "\n\n", "\r\n\r\n.\r\n"},
                      DataCase{"Empty", "", ".\r\n"}),
    [](const auto& info) { return info.param.name; });

TEST(HasLineBreak, FindsCarriageReturnAndLineFeed) {
  EXPECT_FALSE(HasLineBreak("user@example.test"));
  EXPECT_TRUE(HasLineBreak("user@example.test\r"));
  EXPECT_TRUE(HasLineBreak("a\nb"));
}

TEST(IsLoopback, KnowsTheLoopbackRanges) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"127.0.0.1", true},        {"127.255.3.4", true}, {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"192.168.1.20", false},
      {"0.0.0.0", false},         {"::", false},         {"::2", false},
      {"::ffff:10.0.0.1", false}, {"128.0.0.1", false},  {"fe80::1", false}};
  for (const auto& [text, loopback] : cases) {
    EXPECT_EQ(IsLoopback(boost::asio::ip::make_address(text)), loopback) << text;
  }
}

}  // namespace
}  // namespace smtp
