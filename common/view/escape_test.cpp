// Contextual escaping: what a hostile value becomes in each place of a page,
// and the places where printing is refused when the template is parsed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/describe.hpp>

#include "common/view/engine.h"

namespace view {
namespace {

using ::testing::HasSubstr;

// Compiles `text` as the template `t` in a fresh engine and renders it with `bindings`. Parse and
// render failures come back through the same error result, so a test has to check it before
// reading the output. The `noescape` function wraps its argument as SafeHtml, which lets templates
// here produce trusted markup; it reads args[0] directly, so each use must pass one text argument.
errors::Result<std::string> RenderOne(std::string_view text, const Value& bindings) {
  Engine engine("/nonexistent", ".html");
  engine.AddFunc("noescape", [](std::span<const Value> args) -> errors::Result<Value> {
    return Value(SafeHtml{std::string(args[0].AsText())});
  });
  if (auto status = engine.AddTemplate("t", text); !status) return std::unexpected(status.error());
  std::string out;
  if (auto status = engine.Render(out, "t", bindings); !status) {
    return std::unexpected(status.error());
  }
  return out;
}

// Binds `v` under the key "v", so templates print it with {{.v}}.
errors::Result<std::string> RenderValue(std::string_view text, const Value& v) {
  return RenderOne(text, Value(Map{{"v", v}}));
}

constexpr const char* kScriptTag = "<script>alert(1)</script>";
// Left unescaped in a double-quoted attribute, the first quote would end the value and the rest
// would become an event handler.
constexpr const char* kBreakAttr = "\" onmouseover=\"x";
constexpr const char* kJsUrl = "javascript:alert(1)";
// Mixed case shows that the letters of a scheme are compared without regard to case.
constexpr const char* kMixedJsUrl = "JaVaScRiPt:alert(1)";
constexpr const char* kDataUrl = "data:text/html,<b>x</b>";
constexpr const char* kEndScript = "</script><script>";
constexpr const char* kLineSep = "a\u2028b";
constexpr const char* kExpression = "expression(alert(1))";
// The length is given because construction from a plain C string would stop at the NUL.
const std::string kNul("a\0b", 3);

struct EscapeCase {
  const char* tmpl;
  std::string value;
  const char* want;
};

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

// The value goes in as plain text, not as safe HTML. ASSERT_TRUE ends the test when parsing or
// rendering fails, so the output is not read from an error result.
TEST_P(EscapeTable, WritesTheValueForItsContext) {
  const EscapeCase& c = GetParam();
  auto out = RenderValue(c.tmpl, Value(c.value));
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, c.want) << "template: " << c.tmpl;
}

// Title and textarea content is entity-decoded but holds no tags, so `<` is escaped there just as
// in a paragraph. The last row checks that a finished comment puts the parser back into element
// text. The expected U+FFFD is split from the following `b` because a hex escape would take `b` as
// one more digit.
INSTANTIATE_TEST_SUITE_P(
    ElementText, EscapeTable,
    ::testing::Values(
        EscapeCase{"<p>{{.v}}</p>", kScriptTag, "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"},
        EscapeCase{"<p>{{.v}}</p>", kBreakAttr, "<p>&#34; onmouseover=&#34;x</p>"},
        EscapeCase{"<p>{{.v}}</p>", "O'Reilly & Sons", "<p>O&#39;Reilly &amp; Sons</p>"},
        EscapeCase{"<p>{{.v}}</p>", kNul,
                   "<p>a\xEF\xBF\xBD"
                   "b</p>"},
        EscapeCase{"<title>{{.v}}</title>", kEndScript,
                   "<title>&lt;/script&gt;&lt;script&gt;</title>"},
        EscapeCase{"<textarea>{{.v}}</textarea>", "</textarea><b>",
                   "<textarea>&lt;/textarea&gt;&lt;b&gt;</textarea>"},
        EscapeCase{"<!-- note -->{{.v}}", kScriptTag,
                   "<!-- note -->&lt;script&gt;alert(1)&lt;/script&gt;"}));

// The same value is printed with and without quotes to show the difference: the unquoted form also
// turns the space into &#32; and `=` into &#61;. The empty unquoted value must come out as "", or
// `name=q` would be read as the value of the attribute before it.
INSTANTIATE_TEST_SUITE_P(
    Attributes, EscapeTable,
    ::testing::Values(EscapeCase{"<input value=\"{{.v}}\">", kBreakAttr,
                                 "<input value=\"&#34; onmouseover=&#34;x\">"},
                      EscapeCase{"<input value='{{.v}}'>", "it's", "<input value='it&#39;s'>"},
                      EscapeCase{"<input value={{.v}}>", kBreakAttr,
                                 "<input value=&#34;&#32;onmouseover&#61;&#34;x>"},
                      EscapeCase{"<input value={{.v}}>", "a\tb`c", "<input value=a&#9;b&#96;c>"},
                      EscapeCase{"<input value={{.v}} name=q>", "", "<input value=\"\" name=q>"},
                      EscapeCase{"<input value=\"{{.v}}\">", kNul,
                                 "<input value=\"a\xEF\xBF\xBD"
                                 "b\">"}));

// What happens to `javascript:alert(1)` depends on its position. At the start of a URL it is
// replaced by the blocked marker, after `/article/` it is kept because the URL is already
// relative, and after `?q=` or `#` its colon and parentheses are percent-encoded. The leading
// space case is blocked because the space stays part of the scheme and matches none on the list.
// In srcset, `/x,y.png` needs %2C so that its comma does not start a new candidate.
INSTANTIATE_TEST_SUITE_P(
    Urls, EscapeTable,
    ::testing::Values(
        EscapeCase{"<a href=\"{{.v}}\">", kJsUrl, "<a href=\"#ZblockedZ\">"},
        EscapeCase{"<a href=\"{{.v}}\">", kMixedJsUrl, "<a href=\"#ZblockedZ\">"},
        EscapeCase{"<a href=\"{{.v}}\">", std::string(" ") + kMixedJsUrl,
                   "<a href=\"#ZblockedZ\">"},
        EscapeCase{"<a href=\"{{.v}}\">", kDataUrl, "<a href=\"#ZblockedZ\">"},
        EscapeCase{"<img src='{{.v}}'>", "vbscript:x", "<img src='#ZblockedZ'>"},
        EscapeCase{"<form action={{.v}}>", kJsUrl, "<form action=#ZblockedZ>"},
        EscapeCase{"<a href=\"{{.v}}\">", "https://ex.com/a b?x=1&y=2",
                   "<a href=\"https://ex.com/a%20b?x=1&amp;y=2\">"},
        EscapeCase{"<a href=\"{{.v}}\">", "mailto:me@ex.com", "<a href=\"mailto:me@ex.com\">"},
        EscapeCase{"<a href=\"{{.v}}\">", "/tag/c++?page=2#top",
                   "<a href=\"/tag/c++?page=2#top\">"},
        EscapeCase{"<a href=\"{{.v}}\">", kBreakAttr, "<a href=\"%22%20onmouseover=%22x\">"},
        EscapeCase{"<a href=\"{{.v}}\">", kLineSep, "<a href=\"a%E2%80%A8b\">"},
        EscapeCase{"<a href=\"/article/{{.v}}\">", kScriptTag,
                   "<a href=\"/article/%3Cscript%3Ealert(1)%3C/script%3E\">"},
        EscapeCase{"<a href=\"/article/{{.v}}\">", kJsUrl,
                   "<a href=\"/article/javascript:alert(1)\">"},
        EscapeCase{"<a href=\"/search?q={{.v}}\">", "a b&c=d/é",
                   "<a href=\"/search?q=a%20b%26c%3Dd%2F%C3%A9\">"},
        EscapeCase{"<a href=\"/p#{{.v}}\">", kJsUrl, "<a href=\"/p#javascript%3Aalert%281%29\">"},
        EscapeCase{"<img srcset=\"{{.v}} 2x, /b.png 1x\">", kJsUrl,
                   "<img srcset=\"#ZblockedZ 2x, /b.png 1x\">"},
        EscapeCase{"<img srcset=\"/a.png 1x, {{.v}} 2x\">", "/x,y.png",
                   "<img srcset=\"/a.png 1x, /x%2Cy.png 2x\">"},
        EscapeCase{"<blockquote cite=\"{{.v}}\">", kDataUrl, "<blockquote cite=\"#ZblockedZ\">"},
        EscapeCase{"<video poster=\"{{.v}}\">", kMixedJsUrl, "<video poster=\"#ZblockedZ\">"}));

// A value in a bare position becomes a JSON literal with its own quotes, while inside a literal
// only the content is written. That is why `/` stays as it is in the first row but becomes `\/`
// inside a quoted string. The parser must also tell division from a regex: `a / {{.v}}` prints "2"
// as a string literal. In onclick a quote passes two layers, from `"` to `\"` and then to
// `\&#34;`. The row with &#39; in the template needs the entity decoded before the parser can see
// that the value sits in a string.
INSTANTIATE_TEST_SUITE_P(
    Scripts, EscapeTable,
    ::testing::Values(
        EscapeCase{"<script>var x = {{.v}};</script>", kEndScript,
                   "<script>var x = \"\\u003c/script\\u003e\\u003cscript\\u003e\";</script>"},
        EscapeCase{"<script>var x = {{.v}};</script>", kBreakAttr,
                   "<script>var x = \"\\\" onmouseover=\\\"x\";</script>"},
        EscapeCase{"<script>var x = {{.v}};</script>", kLineSep,
                   "<script>var x = \"a\\u2028b\";</script>"},
        EscapeCase{"<script>var x = {{.v}};</script>", "a\u2029&b",
                   "<script>var x = \"a\\u2029\\u0026b\";</script>"},
        EscapeCase{"<script>var x = {{.v}};</script>", kNul,
                   "<script>var x = \"a\\u0000b\";</script>"},
        EscapeCase{"<script>var x = '{{.v}}';</script>", "'; alert(1); '",
                   "<script>var x = '\\u0027; alert(1); \\u0027';</script>"},
        EscapeCase{"<script>var x = \"{{.v}}\";</script>", kEndScript,
                   "<script>var x = \"\\u003c\\/script\\u003e\\u003cscript\\u003e\";</script>"},
        EscapeCase{"<script>var x = `{{.v}}`;</script>", "${alert(1)}`",
                   "<script>var x = `\\u0024{alert(1)}\\u0060`;</script>"},
        EscapeCase{"<script>var r = /{{.v}}/;</script>", "a.b/c",
                   "<script>var r = /a\\.b\\/c/;</script>"},
        EscapeCase{"<script>var r = /{{.v}}/;</script>", "", "<script>var r = /(?:)/;</script>"},
        EscapeCase{"<script>var r = a / {{.v}};</script>", "2",
                   "<script>var r = a / \"2\";</script>"},
        EscapeCase{"<script type=\"application/ld+json\">{{.v}}</script>", kEndScript,
                   "<script type=\"application/ld+json\">"
                   "\"\\u003c/script\\u003e\\u003cscript\\u003e\"</script>"},
        EscapeCase{"<button onclick=\"f({{.v}})\">", kBreakAttr,
                   "<button onclick=\"f(&#34;\\&#34; onmouseover=\\&#34;x&#34;)\">"},
        EscapeCase{"<button onclick='f(\"{{.v}}\")'>", "'x'",
                   "<button onclick='f(\"\\u0027x\\u0027\")'>"},
        EscapeCase{"<button onclick=\"f(&#39;{{.v}}&#39;)\">", "'",
                   "<button onclick=\"f(&#39;\\u0027&#39;)\">"},
        EscapeCase{"<button onclick=\"f({{.v}})\">", kLineSep,
                   "<button onclick=\"f(&#34;a\\u2028b&#34;)\">"}));

// A refused value is replaced as a whole, not trimmed: the parentheses in `expression(alert(1))`
// and the brace in `red}` are each enough. Accepted values are judged by their characters alone,
// so `Arial, sans-serif` passes through its comma, space and hyphen. Style attributes and style
// elements follow the same rule.
INSTANTIATE_TEST_SUITE_P(
    Styles, EscapeTable,
    ::testing::Values(
        EscapeCase{"<style>p { color: {{.v}} }</style>", kExpression,
                   "<style>p { color: ZblockedZ }</style>"},
        EscapeCase{"<style>p { color: {{.v}} }</style>", "#fff",
                   "<style>p { color: #fff }</style>"},
        EscapeCase{"<style>p { width: {{.v}} }</style>", "50%", "<style>p { width: 50% }</style>"},
        EscapeCase{"<style>p { color: {{.v}} }</style>", "red}</style><script>",
                   "<style>p { color: ZblockedZ }</style>"},
        EscapeCase{"<p style=\"color: {{.v}}\">", kExpression, "<p style=\"color: ZblockedZ\">"},
        EscapeCase{"<p style=\"font-family: {{.v}}\">", "Arial, sans-serif",
                   "<p style=\"font-family: Arial, sans-serif\">"},
        EscapeCase{"<p style=\"color: {{.v}}\">", kBreakAttr, "<p style=\"color: ZblockedZ\">"}));

// The largest 64-bit unsigned number would change if it went through a signed integer or a double
// on the way. `none` is not in the map, so the last argument shows that a missing key prints as
// null.
TEST(Escape, NumbersBoolsAndNullInScriptAreLiterals) {
  auto out = RenderOne("<script>f({{.i}}, {{.u}}, {{.d}}, {{.b}}, {{.none}});</script>",
                       Value(Map{{"i", Value(-3)},
                                 {"u", Value(std::uint64_t{18446744073709551615u})},
                                 {"d", Value(1.5)},
                                 {"b", Value(true)}}));
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, "<script>f(-3, 18446744073709551615, 1.5, true, null);</script>");
}

// The member names become the JSON keys, so renaming one changes the expected text below.
struct Tag {
  std::uint64_t ID;
  std::string Name;
};
BOOST_DESCRIBE_STRUCT(Tag, (), (ID, Name))

struct Card {
  std::uint64_t ID;
  std::string Title;
  std::vector<Tag> Tags;
  // Left empty in the test, where it must still appear in the object, as null.
  std::optional<std::string> Note;
};
BOOST_DESCRIBE_STRUCT(Card, (), (ID, Title, Tags, Note))

TEST(Escape, JsonScriptWritesNestedMapsAndRecordsInOrder) {
  using namespace std::chrono;
  // The sum is 11:07:09 in UTC and the second member is an offset of three hours, so the expected
  // text shows local time, 14:07:09+03:00.
  const Time when{sys_days(year(2024) / 3 / 5) + 11h + 7min + 9s, hours(3)};
  // "when" is listed before "list" here but comes after it in the output, since map entries are
  // written in key order. Record fields are written as ID, Title, Tags, Note, which is not
  // alphabetical, so the two orderings can be told apart. The title holds a closing script tag to
  // show that nested strings are escaped too.
  Value data(Map{
      {"card", Value::Record(Card{7, "</script>", {{1, "c++"}, {2, "a&b"}}, std::nullopt})},
      {"count", Value(2)},
      {"when", Value(when)},
      {"list", Value(List{Value("x"), Value(), Value(false)})},
  });
  auto out = RenderValue("<script type=\"application/json\">{{.v}}</script>", data);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out,
            "<script type=\"application/json\">"
            "{\"card\":{\"ID\":7,\"Title\":\"\\u003c/script\\u003e\","
            "\"Tags\":[{\"ID\":1,\"Name\":\"c++\"},{\"ID\":2,\"Name\":\"a\\u0026b\"}],"
            "\"Note\":null},"
            "\"count\":2,\"list\":[\"x\",null,false],\"when\":\"2024-03-05T14:07:09+03:00\"}"
            "</script>");
}

// SafeHtml is raw in a paragraph only; in an attribute, a title element or a script the same value
// is escaped like any other text. The last case calls one template from two places. In the
// paragraph its <b> tags are markup, but inside the attribute the template's own literal tags are
// escaped together with the value, giving &lt;b&gt;y&lt;/b&gt;.
TEST(Escape, SafeHtmlIsRawOnlyInElementText) {
  const Value bindings(Map{{"v", Value("<br>")}});
  struct Case {
    const char* tmpl;
    const char* want;
  };
  const Case cases[] = {
      {"<p>{{noescape .v}}</p>", "<p><br></p>"},
      {"<p>{{.v}}</p>", "<p>&lt;br&gt;</p>"},
      {"<p title=\"{{noescape .v}}\">", "<p title=\"&lt;br&gt;\">"},
      {"<title>{{noescape .v}}</title>", "<title>&lt;br&gt;</title>"},
      {"<script>var s = {{noescape .v}};</script>",
       "<script>var s = \"\\u003cbr\\u003e\";</script>"},
      {"{{define \"part\"}}<b>{{.}}</b>{{end}}<p>{{template \"part\" \"x\"}}</p>"
       "<p title=\"{{template \"part\" \"y\"}}\">",
       "<p><b>x</b></p><p title=\"&lt;b&gt;y&lt;/b&gt;\">"},
  };
  // The cases share one test, so the template is added to each failure message to show which one
  // broke. A render error stops the loop, while a wrong output lets the later cases run.
  for (const Case& c : cases) {
    auto out = RenderOne(c.tmpl, bindings);
    ASSERT_TRUE(out) << c.tmpl << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.tmpl;
  }
}

// The context at a value follows from the template text before it, through branches and loop
// bodies. In the third case both branches end in the URL path, so the `?q=` after them puts `u` in
// the query. In the fourth, `u` is inside a branch but still begins the URL, so it is blocked. The
// last case keeps `javascript:x`, because `value` is not a URL attribute.
TEST(Escape, ContextsFollowBranchesAndLoops) {
  const Value bindings(Map{{"on", Value(true)},
                           {"xs", Value(List{Value("a b"), Value("c")})},
                           {"u", Value("javascript:x")}});
  struct Case {
    const char* tmpl;
    const char* want;
  };
  const Case cases[] = {
      {"<a {{if .on}}href=\"/x?q={{.u}}\"{{else}}title=\"{{.u}}\"{{end}}>",
       "<a href=\"/x?q=javascript%3Ax\">"},
      {"{{range .xs}}<a href=\"/t/{{.}}\">{{.}}</a>{{end}}",
       "<a href=\"/t/a%20b\">a b</a><a href=\"/t/c\">c</a>"},
      {"<a href=\"{{if .on}}/a{{else}}/b{{end}}?q={{.u}}\">", "<a href=\"/a?q=javascript%3Ax\">"},
      {"<a href=\"{{if .on}}{{.u}}{{end}}\">", "<a href=\"#ZblockedZ\">"},
      {"<script>{{range .xs}}f({{.}});{{end}}</script>", "<script>f(\"a b\");f(\"c\");</script>"},
      {"<input {{with .on}}checked{{end}} value=\"{{.u}}\">",
       "<input checked value=\"javascript:x\">"},
  };
  for (const Case& c : cases) {
    auto out = RenderOne(c.tmpl, bindings);
    ASSERT_TRUE(out) << c.tmpl << ": " << out.error().Message();
    EXPECT_EQ(*out, c.want) << c.tmpl;
  }
}

struct ParseErrorCase {
  const char* tmpl;
  const char* want;  // a part of the error message
};

class RejectedTemplate : public ::testing::TestWithParam<ParseErrorCase> {};

// A refused template must not stay registered under its name. The expected messages contain
// "pages/form", so the name here and the texts in the suites below have to change together.
TEST_P(RejectedTemplate, FailsToParseWithNameAndLine) {
  Engine engine("/nonexistent", ".html");
  auto status = engine.AddTemplate("pages/form", GetParam().tmpl);
  // Stops the test if the template was accepted, since the next check reads the error.
  ASSERT_FALSE(status) << GetParam().tmpl;
  EXPECT_THAT(status.error().Message(), HasSubstr(GetParam().want));
  EXPECT_FALSE(engine.Has("pages/form"));
}

// These places are refused when the template is added, before any value exists. The number after
// the name is the line of the offending action: the first template has one newline before its
// comment and so reports 2. In the last row the call in element text is accepted and the one in
// the comment is refused, so a template call counts as printing.
INSTANTIATE_TEST_SUITE_P(
    ForbiddenPlaces, RejectedTemplate,
    ::testing::Values(
        ParseErrorCase{"<p>\n<!-- {{.x}} -->",
                       "template pages/form:2: a value cannot be printed in HTML comment"},
        ParseErrorCase{"<{{.x}}>", "template pages/form:1: a value cannot be printed in tag name"},
        ParseErrorCase{"</{{.x}}>", "cannot be printed in tag name"},
        ParseErrorCase{"<p {{.x}}=\"1\">", "cannot be printed in attribute name"},
        ParseErrorCase{"<p data-{{.x}}=\"1\">", "cannot be printed in attribute name"},
        ParseErrorCase{"<p class=\"a\" {{.x}}>", "cannot be printed in attribute name"},
        ParseErrorCase{"<script>// {{.x}}\n</script>", "cannot be printed in JavaScript comment"},
        ParseErrorCase{"<script>/* {{.x}} */</script>", "cannot be printed in JavaScript comment"},
        ParseErrorCase{"<p>{{template \"x\"}}<!-- {{template \"x\"}} -->",
                       "cannot be printed in HTML comment"}));

// Code after a block needs one known context, whichever branch ran. In the first row one branch
// closes the attribute and the other stays inside it. A range body may run zero times, so even
// without an else its end must match its start. The `/a?b=` row fails at `{{.y}}`, which would be
// in the query or at the start of the URL depending on `x`. Block errors report the line of the
// opening tag, here 3 after two newlines, while an unfinished tag split over two lines reports 2.
INSTANTIATE_TEST_SUITE_P(
    AmbiguousContexts, RejectedTemplate,
    ::testing::Values(
        ParseErrorCase{"<p>\n<p class=\"{{if .x}}a\"{{else}}b{{end}}\">",
                       "template pages/form:2: branches of {{if}} end in different contexts"},
        ParseErrorCase{"{{with .x}}<b>{{else}}<i {{end}}",
                       "branches of {{with}} end in different contexts"},
        ParseErrorCase{"\n\n{{range .xs}}<a href=\"{{end}}\">",
                       "template pages/form:3: branches of {{range}} end in different contexts"},
        ParseErrorCase{"{{range .xs}}x{{else}}<p title=\"{{end}}\">",
                       "branches of {{range}} end in different contexts"},
        ParseErrorCase{"<a href=\"{{if .x}}/a?b={{end}}{{.y}}\">",
                       "unclear whether it is in the URL's path or query"},
        ParseErrorCase{"<p class=\"open", "template pages/form:1: template ends inside a tag"},
        ParseErrorCase{"<a\nhref=", "template pages/form:2: template ends inside a tag"},
        ParseErrorCase{"<div", "template ends inside a tag"}));

}  // namespace
}  // namespace view
