#include "common/text/xml.h"

#include <gtest/gtest.h>

namespace text {
namespace {

struct XmlCase {
  std::string_view name;
  std::string_view input;
  std::string_view want;
};

class XmlTest : public testing::TestWithParam<XmlCase> {};

TEST_P(XmlTest, Escapes) { EXPECT_EQ(Xml(GetParam().input), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlTest,
    testing::Values(
        XmlCase{"Markup", "<a href=\"x\">Tom's & Jerry</a>",
                "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Jerry&lt;/a&gt;"},
        XmlCase{"ReferencesAreEscapedAgain", "&amp;", "&amp;amp;"},
        XmlCase{"CyrillicStays", "Привет, мир", "Привет, мир"},
        XmlCase{"WhiteSpaceControlsStay", "a\tb\nc\rd", "a\tb\nc\rd"},
        XmlCase{"OtherControlsAreReplaced", std::string_view("a\0b\x01\x1b\x7f", 6),
                "a\xEF\xBF\xBD"
                "b\xEF\xBF\xBD\xEF\xBF\xBD\x7f"},
        XmlCase{"NonCharactersAreReplaced", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        XmlCase{"InvalidUtf8IsReplacedByteByByte", "a\xC3(\xFF", "a\xEF\xBF\xBD(\xEF\xBF\xBD"},
        XmlCase{"TruncatedSequenceAtTheEnd", "ok\xE2\x82", "ok\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace text
