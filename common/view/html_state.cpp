/*
 * Tracks where in an HTML document a piece of template text ends, including the position inside
 * script code and URLs. AdvanceHtml passes the text to Step, whose handler for the current place
 * updates the state and returns how many bytes it used; Normalize then makes equivalent states
 * compare equal. AfterValue gives the state behind a printed value, and JoinStates merges the ends
 * of two branches. Text arrives in pieces cut by template actions, so the state must hold what the
 * next piece needs.
 */
#include "common/view/html_state.h"

#include <array>
#include <cstdlib>

#include "common/text/ascii.h"

namespace view {
namespace {

// HTML's own white space: text::IsAsciiSpace without the vertical tab.
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// Bytes from 0x80 up count as word characters, so UTF-8 letters outside ASCII stay part of an
// identifier.
bool IsJsWordChar(char c) {
  return text::IsAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

std::size_t SkipSpace(std::string_view s, std::size_t i = 0) {
  while (i < s.size() && IsHtmlSpace(s[i])) ++i;
  return i;
}

// The length of a tag or attribute name starting at `i`.
std::size_t NameLength(std::string_view s, std::size_t i, bool attribute) {
  std::size_t j = i;
  if (attribute && j < s.size() && s[j] == '=') ++j;  // "=" may start a name
  while (j < s.size() && !IsHtmlSpace(s[j]) && s[j] != '/' && s[j] != '>' &&
         !(attribute && s[j] == '=')) {
    ++j;
  }
  return j - i;
}

// Recognizes the elements whose content is not ordinary markup. kJsonScript is not found here: it
// depends on the type attribute and is set by StepBeforeValue.
Element ElementNamed(std::string_view name) {
  const std::string lower = text::ToLowerAscii(name);
  if (lower == "script") return Element::kScript;
  if (lower == "style") return Element::kStyle;
  if (lower == "title") return Element::kTitle;
  if (lower == "textarea") return Element::kTextarea;
  return Element::kNone;
}

// The type test comes first because it depends on the element. Names are matched without regard to
// case, and a name that starts with "on", such as onclick, counts as script.
AttrKind AttrNamed(std::string_view name, Element element) {
  const std::string lower = text::ToLowerAscii(name);
  if (element == Element::kScript && lower == "type") return AttrKind::kScriptType;
  if (lower.starts_with("on")) return AttrKind::kScript;
  if (lower == "style") return AttrKind::kStyle;
  if (lower == "srcset") return AttrKind::kSrcset;
  static constexpr std::array<std::string_view, 7> kUrlAttrs = {
      "href", "src", "action", "formaction", "poster", "cite", "xlink:href"};
  for (std::string_view url_attr : kUrlAttrs) {
    if (lower == url_attr) return AttrKind::kUrl;
  }
  return AttrKind::kPlain;
}

bool IsJsonScriptType(std::string_view type) {
  std::size_t b = SkipSpace(type);
  std::size_t e = type.size();
  while (e > b && IsHtmlSpace(type[e - 1])) --e;
  const std::string lower = text::ToLowerAscii(type.substr(b, e - b));
  return lower == "application/json" || lower == "application/ld+json";
}

// Replaces the character references that can stand for quotes and other
// syntax in attribute values, so script and URL text is read as the browser
// reads it.
std::string DecodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const std::size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i];
      continue;
    }
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    long code = -1;
    if (ref == "quot") code = '"';
    if (ref == "apos") code = '\'';
    if (ref == "amp") code = '&';
    if (ref == "lt") code = '<';
    if (ref == "gt") code = '>';
    // Numeric form: &#x27; gives the digits 27 in base 16, so 39, the single quote. The reference
    // is rejected if strtol stops before the end of the digits.
    if (ref.size() > 1 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string digits(ref.substr(hex ? 2 : 1));
      char* end = nullptr;
      const long parsed = std::strtol(digits.c_str(), &end, hex ? 16 : 10);
      if (!digits.empty() && end != nullptr && *end == '\0') code = parsed;
    }
    // Unknown names and codes beyond ASCII keep their ampersand; the rest of the reference is then
    // copied character by character.
    if (code < 0 || code > 0x7f) {
      out += s[i];
      continue;
    }
    out += static_cast<char>(code);
    i = semi;
  }
  return out;
}

// After these words an expression starts, so a slash begins a regular expression; after other
// words it divides.
bool IsRegexKeyword(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kWords = {
      "return", "typeof", "instanceof", "in", "of",   "new",   "delete",
      "void",   "throw",  "case",       "do", "else", "yield", "await"};
  for (std::string_view w : kWords) {
    if (word == w) return true;
  }
  return false;
}

// Scans one piece of script from the state `js` and returns the state at its end. kRegexOk and
// kDivOk both stand for plain code and differ in what the next slash means. JSON has neither
// single-quoted strings nor template literals, so `json` turns those off.
JsPlace AdvanceJs(JsPlace js, std::string_view code, bool json) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const char next = i + 1 < code.size() ? code[i + 1] : '\0';
    switch (js) {
      case JsPlace::kRegexOk:
      case JsPlace::kDivOk:
        if (IsHtmlSpace(c)) break;
        if (c == '"') {
          js = JsPlace::kDoubleQuote;
        } else if (c == '\'' && !json) {
          js = JsPlace::kSingleQuote;
        } else if (c == '`' && !json) {
          js = JsPlace::kTemplate;
        } else if (c == '/' && next == '/') {
          js = JsPlace::kLineComment;
          ++i;
        } else if (c == '/' && next == '*') {
          js = JsPlace::kBlockComment;
          ++i;
        } else if (c == '/') {
          js = js == JsPlace::kRegexOk ? JsPlace::kRegex : JsPlace::kRegexOk;
        } else if (IsJsWordChar(c)) {
          std::size_t j = i;
          while (j < code.size() && IsJsWordChar(code[j])) ++j;
          // In "return /x/" the word sets kRegexOk and the slash opens a regular expression; in "a
          // / 2" it sets kDivOk and the slash divides.
          js = IsRegexKeyword(code.substr(i, j - i)) ? JsPlace::kRegexOk : JsPlace::kDivOk;
          i = j - 1;
        } else if (c == ')' || c == ']') {
          js = JsPlace::kDivOk;
        } else if (c == '.' && text::IsAsciiDigit(next)) {
          js = JsPlace::kDivOk;
        } else {
          js = JsPlace::kRegexOk;
        }
        break;
      case JsPlace::kDoubleQuote:
      case JsPlace::kSingleQuote:
      case JsPlace::kTemplate: {
        const char quote = js == JsPlace::kDoubleQuote   ? '"'
                           : js == JsPlace::kSingleQuote ? '\''
                                                         : '`';
        // The character after a backslash is skipped, so an escaped quote does not end the string.
        if (c == '\\') {
          ++i;
        } else if (c == quote) {
          js = JsPlace::kDivOk;
        }
        break;
      }
      case JsPlace::kRegex:
        if (c == '\\') {
          ++i;
        } else if (c == '[') {
          // Inside brackets a slash does not end the expression, as in /[/]/, hence a state of its
          // own.
          js = JsPlace::kRegexClass;
        } else if (c == '/') {
          js = JsPlace::kDivOk;
        }
        break;
      case JsPlace::kRegexClass:
        if (c == '\\') {
          ++i;
        } else if (c == ']') {
          js = JsPlace::kRegex;
        }
        break;
      case JsPlace::kLineComment:
        if (c == '\n' || c == '\r') js = JsPlace::kRegexOk;
        break;
      case JsPlace::kBlockComment:
        if (c == '*' && next == '/') {
          js = JsPlace::kRegexOk;
          ++i;
        }
        break;
    }
  }
  return js;
}

// Follows which part of the URL the text has reached. For /a?x= the first slash gives kPath and
// the question mark kQuery, which then stays. In a srcset a comma starts the next URL, and white
// space after it leaves kStart in force.
UrlPart AdvanceUrl(UrlPart part, std::string_view text, bool srcset) {
  for (char c : text) {
    if (srcset && c == ',') {
      part = UrlPart::kStart;
    } else if (c == '?' || c == '#') {
      part = UrlPart::kQuery;
    } else if (part == UrlPart::kStart && !(srcset && IsHtmlSpace(c))) {
      part = UrlPart::kPath;
    }
  }
  return part;
}

// Where the text of an element with this tag continues once the tag closes.
HtmlState ContentOf(Element element) {
  HtmlState s;
  switch (element) {
    case Element::kScript:
    case Element::kJsonScript:
      s.place = HtmlPlace::kScript;
      s.element = element;
      break;
    case Element::kStyle:
      s.place = HtmlPlace::kStyle;
      s.element = element;
      break;
    case Element::kTitle:
    case Element::kTextarea:
      s.place = HtmlPlace::kRcdata;
      s.element = element;
      break;
    // Ordinary elements and end tags lead back to the default state, which is element text.
    case Element::kNone:
      break;
  }
  return s;
}

std::string_view EndTagOf(Element element) {
  switch (element) {
    case Element::kScript:
    case Element::kJsonScript:
      return "</script";
    case Element::kStyle:
      return "</style";
    case Element::kTitle:
      return "</title";
    case Element::kTextarea:
      return "</textarea";
    case Element::kNone:
      break;
  }
  return "";
}

// Where the element's end tag starts in `text`, or npos.
std::size_t FindEndTag(std::string_view text, Element element) {
  const std::string_view end_tag = EndTagOf(element);
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    const std::string_view rest = text.substr(i);
    if (!text::StartsWithIgnoreCase(rest, end_tag)) continue;
    if (rest.size() == end_tag.size()) return i;
    const char after = rest[end_tag.size()];
    // The name must end here, so a tag named "scripts" does not close a script.
    if (IsHtmlSpace(after) || after == '/' || after == '>') return i;
  }
  return std::string_view::npos;
}

// Clears what does not matter in a place, so equal contexts compare equal.
HtmlState Normalize(HtmlState s) {
  const bool in_tag = s.place == HtmlPlace::kTag || s.place == HtmlPlace::kAfterAttrName ||
                      s.place == HtmlPlace::kBeforeValue || s.place == HtmlPlace::kAttrValue;
  const bool in_content = s.place == HtmlPlace::kScript || s.place == HtmlPlace::kStyle ||
                          s.place == HtmlPlace::kRcdata;
  // The order matters: attr is cleared before the url and js tests read it. After the quote that
  // ends a href value, for example, the place is kTag, so attr, delim and url fall back to their
  // defaults and the state equals that of a tag without attributes.
  if (!in_tag && !in_content) s.element = Element::kNone;
  const bool in_attr = s.place == HtmlPlace::kAfterAttrName || s.place == HtmlPlace::kBeforeValue ||
                       s.place == HtmlPlace::kAttrValue;
  if (!in_attr) s.attr = AttrKind::kPlain;
  if (s.place != HtmlPlace::kAttrValue) s.delim = Delim::kNone;
  const bool url =
      s.place == HtmlPlace::kAttrValue && (s.attr == AttrKind::kUrl || s.attr == AttrKind::kSrcset);
  if (!url) s.url = UrlPart::kStart;
  const bool js = s.place == HtmlPlace::kScript ||
                  (s.place == HtmlPlace::kAttrValue && s.attr == AttrKind::kScript);
  if (!js) s.js = JsPlace::kRegexOk;
  if (s.place != HtmlPlace::kLt) s.end_tag = false;
  return s;
}

// Reads a tag name at `i` (just after "<" or "</") and enters the tag.
std::size_t EnterTag(HtmlState& s, std::string_view text, std::size_t i, bool end_tag) {
  const std::size_t n = NameLength(text, i, false);
  s.place = HtmlPlace::kTag;
  // For an end tag the element is kNone, so that its closing bracket leads back to text rather
  // than into the element's content.
  s.element = end_tag ? Element::kNone : ElementNamed(text.substr(i, n));
  return i + n;
}

std::size_t StepText(HtmlState& s, std::string_view t) {
  const std::size_t lt = t.find('<');
  if (lt == std::string_view::npos) return t.size();
  const std::string_view rest = t.substr(lt + 1);
  // The piece ends right after the opening bracket. kLt remembers that, and end_tag whether a
  // slash followed, until the next piece shows if a tag name comes.
  if (rest.empty()) {
    s.place = HtmlPlace::kLt;
    s.end_tag = false;
    return t.size();
  }
  if (rest.starts_with("!--")) {
    s.place = HtmlPlace::kComment;
    return lt + 4;
  }
  if (rest[0] == '/') {
    if (rest.size() == 1) {
      s.place = HtmlPlace::kLt;
      s.end_tag = true;
      return t.size();
    }
    if (text::IsAsciiAlpha(rest[1])) return EnterTag(s, t, lt + 2, true);
    return lt + 2;
  }
  if (text::IsAsciiAlpha(rest[0])) return EnterTag(s, t, lt + 1, false);
  return lt + 1;
}

std::size_t StepTag(HtmlState& s, std::string_view t) {
  const std::size_t i = SkipSpace(t);
  if (i == t.size()) return i;
  if (t[i] == '>') {
    s = ContentOf(s.element);
    return i + 1;
  }
  if (t[i] == '/') return i + 1;
  // The character here is no space, slash or closing bracket, and NameLength accepts a leading
  // equals sign, so n is at least 1 and the scan moves on.
  const std::size_t n = NameLength(t, i, true);
  s.attr = AttrNamed(t.substr(i, n), s.element);
  s.place = HtmlPlace::kAfterAttrName;
  return i + n;
}

std::size_t StepAfterAttrName(HtmlState& s, std::string_view t) {
  const std::size_t i = SkipSpace(t);
  if (i == t.size()) return i;
  if (t[i] == '=') {
    s.place = HtmlPlace::kBeforeValue;
    return i + 1;
  }
  s.place = HtmlPlace::kTag;
  return i;
}

std::size_t StepBeforeValue(HtmlState& s, std::string_view t) {
  std::size_t i = SkipSpace(t);
  if (i == t.size()) return i;
  if (t[i] == '>') {
    s.place = HtmlPlace::kTag;
    return i;
  }
  s.place = HtmlPlace::kAttrValue;
  s.url = UrlPart::kStart;
  s.js = JsPlace::kRegexOk;
  if (t[i] == '"' || t[i] == '\'') {
    s.delim = t[i] == '"' ? Delim::kDouble : Delim::kSingle;
    ++i;
  } else {
    s.delim = Delim::kUnquoted;
  }
  // A script's type is decided by looking ahead, since the state keeps no attribute text. The
  // whole value has to be in this piece: if a template action interrupts it, no end is found and
  // the element is left as it was.
  if (s.attr == AttrKind::kScriptType) {
    const std::string_view value = t.substr(i);
    const std::size_t end = s.delim == Delim::kUnquoted
                                ? value.find_first_of(" \t\n\f\r>")
                                : value.find(s.delim == Delim::kDouble ? '"' : '\'');
    if (end != std::string_view::npos && IsJsonScriptType(value.substr(0, end))) {
      s.element = Element::kJsonScript;
    }
  }
  return i;
}

std::size_t StepAttrValue(HtmlState& s, std::string_view t) {
  const std::size_t end = s.delim == Delim::kUnquoted
                              ? t.find_first_of(" \t\n\f\r>")
                              : t.find(s.delim == Delim::kDouble ? '"' : '\'');
  const std::string_view content = t.substr(0, end);
  switch (s.attr) {
    case AttrKind::kUrl:
    case AttrKind::kSrcset:
      // The browser decodes references before it reads the URL, so &#63; counts as a question mark
      // and starts the query.
      s.url = AdvanceUrl(s.url, DecodeEntities(content), s.attr == AttrKind::kSrcset);
      break;
    case AttrKind::kScript:
      s.js = AdvanceJs(s.js, DecodeEntities(content), false);
      break;
    default:
      break;
  }
  if (end == std::string_view::npos) return t.size();
  s.place = HtmlPlace::kTag;
  // A closing quote is used up. The character that ends an unquoted value is left for StepTag,
  // because it may be the one that closes the tag.
  return s.delim == Delim::kUnquoted ? end : end + 1;
}

std::size_t StepElementContent(HtmlState& s, std::string_view t) {
  const std::size_t end = FindEndTag(t, s.element);
  // Script state advances just up to the end tag, which closes the element even inside a
  // JavaScript string, as in the browser.
  if (s.place == HtmlPlace::kScript) {
    s.js = AdvanceJs(s.js, t.substr(0, end), s.element == Element::kJsonScript);
  }
  if (end == std::string_view::npos) return t.size();
  const std::size_t after = end + EndTagOf(s.element).size();
  s.place = HtmlPlace::kTag;
  s.element = Element::kNone;
  return after;
}

// Handles the front of `t`, which must not be empty, and returns the bytes used. Zero is fine if
// the place changes; a handler that returned zero and kept the state would make AdvanceHtml loop
// forever.
std::size_t Step(HtmlState& s, std::string_view t) {
  switch (s.place) {
    case HtmlPlace::kText:
      return StepText(s, t);
    case HtmlPlace::kLt:
      if (text::IsAsciiAlpha(t[0])) return EnterTag(s, t, 0, s.end_tag);
      s.place = HtmlPlace::kText;
      return 0;
    case HtmlPlace::kTag:
      return StepTag(s, t);
    case HtmlPlace::kAfterAttrName:
      return StepAfterAttrName(s, t);
    case HtmlPlace::kBeforeValue:
      return StepBeforeValue(s, t);
    case HtmlPlace::kAttrValue:
      return StepAttrValue(s, t);
    case HtmlPlace::kRcdata:
    case HtmlPlace::kScript:
    case HtmlPlace::kStyle:
      return StepElementContent(s, t);
    case HtmlPlace::kComment: {
      const std::size_t end = t.find("-->");
      if (end == std::string_view::npos) return t.size();
      s.place = HtmlPlace::kText;
      return end + 3;
    }
  }
  return t.size();
}

}  // namespace

// For a tag "a" with the text href="/x?q= the places are kTag, kAfterAttrName, kBeforeValue and
// kAttrValue, where the content ends in kQuery. A value printed next is therefore escaped for a
// query.
HtmlState AdvanceHtml(HtmlState state, std::string_view text) {
  while (!text.empty()) {
    const std::size_t used = Step(state, text);
    state = Normalize(state);
    text.remove_prefix(used);
  }
  return state;
}

HtmlState AfterValue(HtmlState s) {
  if (s.place == HtmlPlace::kBeforeValue) {
    s.place = HtmlPlace::kAttrValue;
    s.delim = Delim::kUnquoted;
    s.url = UrlPart::kStart;
    s.js = JsPlace::kRegexOk;
  }
  // A printed value counts as the beginning of the URL, so the next one is in the path; in script
  // it is a complete operand, so a slash after it divides. Where these fields do not matter,
  // Normalize resets them.
  if (s.url == UrlPart::kStart) s.url = UrlPart::kPath;
  if (s.js == JsPlace::kRegexOk) s.js = JsPlace::kDivOk;
  return Normalize(s);
}

std::optional<HtmlState> JoinStates(const HtmlState& a, const HtmlState& b) {
  if (a == b) return a;
  // Copying one field and comparing tests whether the states differ in that field alone.
  HtmlState c = a;
  c.url = b.url;
  if (c == b) {
    // Later text can still settle this: a question mark makes the part kQuery again.
    c.url = UrlPart::kUnknown;
    return c;
  }
  c = a;
  c.js = b.js;
  const auto expression = [](JsPlace js) {
    return js == JsPlace::kRegexOk || js == JsPlace::kDivOk;
  };
  if (c == b && expression(a.js) && expression(b.js)) {
    // Both states get the same escape, kJsValue, so the escape of a value printed after the merge
    // does not depend on the branch taken. Code and string states are not merged.
    c.js = JsPlace::kRegexOk;
    return c;
  }
  // `<input {{if .on}}checked{{end}} ...>`: right after an attribute name,
  // white space or another attribute follows as it would in the tag itself.
  const auto between_attrs = [](HtmlState s) {
    if (s.place == HtmlPlace::kAfterAttrName) {
      s.place = HtmlPlace::kTag;
      s.attr = AttrKind::kPlain;
    }
    return s;
  };
  if (between_attrs(a) == between_attrs(b)) return between_attrs(a);
  return std::nullopt;
}

std::string DescribeState(const HtmlState& s) {
  switch (s.place) {
    case HtmlPlace::kText:
      return "element text";
    case HtmlPlace::kLt:
      return "tag name";
    case HtmlPlace::kTag:
    case HtmlPlace::kAfterAttrName:
      return "attribute name";
    case HtmlPlace::kBeforeValue:
      return "attribute value start";
    case HtmlPlace::kAttrValue: {
      std::string what = s.delim == Delim::kUnquoted ? "unquoted " : "quoted ";
      switch (s.attr) {
        case AttrKind::kUrl:
        case AttrKind::kSrcset:
          what += s.url == UrlPart::kQuery   ? "URL query"
                  : s.url == UrlPart::kStart ? "URL"
                                             : "URL path";
          break;
        case AttrKind::kScript:
          what += "event handler";
          break;
        case AttrKind::kStyle:
          what += "style";
          break;
        default:
          break;
      }
      return what + " attribute value";
    }
    case HtmlPlace::kRcdata:
      return s.element == Element::kTitle ? "<title> text" : "<textarea> text";
    case HtmlPlace::kScript:
      switch (s.js) {
        case JsPlace::kDoubleQuote:
        case JsPlace::kSingleQuote:
        case JsPlace::kTemplate:
          return "JavaScript string";
        case JsPlace::kRegex:
        case JsPlace::kRegexClass:
          return "JavaScript regular expression";
        case JsPlace::kLineComment:
        case JsPlace::kBlockComment:
          return "JavaScript comment";
        default:
          return "script";
      }
    case HtmlPlace::kStyle:
      return "style element";
    case HtmlPlace::kComment:
      return "HTML comment";
  }
  return "unknown context";
}

// Tells whether a template may stop in this state. The places inside a tag say no; a lone opening
// bracket at the very end, for instance, is accepted.
bool CanEndIn(const HtmlState& s) {
  switch (s.place) {
    case HtmlPlace::kTag:
    case HtmlPlace::kAfterAttrName:
    case HtmlPlace::kBeforeValue:
    case HtmlPlace::kAttrValue:
      return false;
    default:
      return true;
  }
}

}  // namespace view
