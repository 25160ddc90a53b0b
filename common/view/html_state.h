// The HTML tokenizer's state between two pieces of template text: which
// element, tag, attribute, URL part or JavaScript token the next action
// lands in. The escaper advances it over each text node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace view {

enum class HtmlPlace : std::uint8_t {
  kText,           // element text
  kLt,             // right after "<" or "</": a tag name may follow
  kTag,            // inside a tag, between attributes
  kAfterAttrName,  // after an attribute's name, before "=" or the next one
  kBeforeValue,    // after "=", before the value
  kAttrValue,      // inside an attribute value
  kRcdata,         // <title> or <textarea> content
  kScript,         // <script> content
  kStyle,          // <style> content
  kComment,        // <!-- ... -->
};

enum class Element : std::uint8_t { kNone, kScript, kJsonScript, kStyle, kTitle, kTextarea };
enum class AttrKind : std::uint8_t { kPlain, kUrl, kSrcset, kScript, kStyle, kScriptType };
enum class Delim : std::uint8_t { kNone, kDouble, kSingle, kUnquoted };
enum class UrlPart : std::uint8_t { kStart, kPath, kQuery, kUnknown };
enum class JsPlace : std::uint8_t {
  kRegexOk,  // an expression may start: "/" begins a regular expression
  kDivOk,    // after a value: "/" divides
  kDoubleQuote,
  kSingleQuote,
  kTemplate,
  kRegex,
  kRegexClass,
  kLineComment,
  kBlockComment,
};

struct HtmlState {
  HtmlPlace place = HtmlPlace::kText;
  Element element = Element::kNone;  // the element whose tag or content we are in
  AttrKind attr = AttrKind::kPlain;
  Delim delim = Delim::kNone;
  UrlPart url = UrlPart::kStart;
  JsPlace js = JsPlace::kRegexOk;
  bool end_tag = false;  // kLt after "</"

  bool operator==(const HtmlState&) const = default;
};

// The state after `text` is read in state `state`.
HtmlState AdvanceHtml(HtmlState state, std::string_view text);

// The state after a printed value in `state`.
HtmlState AfterValue(HtmlState state);

// One state covering both, when they differ only in what a later action can
// still tell apart (a URL part, whether "/" divides); nullopt otherwise.
std::optional<HtmlState> JoinStates(const HtmlState& a, const HtmlState& b);

// How error messages name a state ("element text", "URL attribute value").
std::string DescribeState(const HtmlState& state);

// Whether a template may end in this state (not inside a tag or attribute).
bool CanEndIn(const HtmlState& state);

}  // namespace view
