/*
 * Appends printed values to the page buffer, each escaped for the place it lands in. AppendEscaped
 * picks a path by escape kind, reduces the value to text or JSON, and passes it through the
 * escapers for that kind and for the surrounding attribute. The byte loops share one scheme:
 * untouched bytes stay pending from `run` and are copied in one append when a byte needs
 * replacing, then once more at the end. Script inside an attribute is escaped twice, first as
 * JavaScript and then as HTML, because a browser undoes the layers in the opposite order.
 */
#include "common/view/escape.h"

#include <array>
#include <cmath>
#include <optional>

#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "common/view/record.h"
#include "common/view/text_form.h"

namespace view {
namespace {

using ReplaceTable = std::array<std::string_view, 256>;

// The table is indexed by byte value, and an empty entry means the byte is copied as it is. Bytes
// from 0x80 up stay empty, so UTF-8 sequences pass through whole.
constexpr ReplaceTable MakeHtmlTable(bool unquoted) {
  ReplaceTable t{};
  t['&'] = "&amp;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  t['"'] = "&#34;";
  t['\''] = "&#39;";
  t[0] = "\xEF\xBF\xBD";
  // Without quotes, white space would end the value, so `a b` has to become `a&#32;b`.
  if (unquoted) {
    t[' '] = "&#32;";
    t['\t'] = "&#9;";
    t['\n'] = "&#10;";
    t['\f'] = "&#12;";
    t['\r'] = "&#13;";
    t['='] = "&#61;";
    t['`'] = "&#96;";
  }
  return t;
}

constexpr ReplaceTable kHtmlTable = MakeHtmlTable(false);
constexpr ReplaceTable kHtmlUnquotedTable = MakeHtmlTable(true);

// For `a<b`, the hit at i = 1 appends `a` and then `&lt;`, sets `run` to 2, and the last append
// adds `b`.
void AppendReplaced(std::string& out, std::string_view text, const ReplaceTable& table) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte such as 0xC3 would be a negative index without the cast.
    const std::string_view replacement = table[static_cast<unsigned char>(text[i])];
    if (replacement.empty()) continue;
    out.append(text.data() + run, i - run);
    out.append(replacement);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Adds the HTML layer over finished script or CSS text. With kNone the text sits in a script or
// style element, whose content HTML does not entity-decode, so entities there would end up in the
// code itself.
void AppendAttr(std::string& out, std::string_view text, AttrQuote attr) {
  switch (attr) {
    case AttrQuote::kNone:
      out.append(text);
      return;
    case AttrQuote::kQuoted:
      AppendReplaced(out, text, kHtmlTable);
      return;
    case AttrQuote::kUnquoted:
      AppendReplaced(out, text, kHtmlUnquotedTable);
      return;
  }
}

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHex[(code >> shift) & 0xF];
}

// kJson keeps to escapes that JSON allows, kString also covers single quotes, backticks, $ and /,
// and kRegex adds the pattern metacharacters to those of kString.
enum class JsMode { kJson, kString, kRegex };

// Each branch that writes an escape must flush first and then move `run` past the bytes it
// replaced; otherwise input would be written twice or out of order.
void AppendJsEscaped(std::string& out, std::string_view s, JsMode mode) {
  std::size_t run = 0;
  auto flush = [&](std::size_t i) { out.append(s.data() + run, i - run); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = text::Utf8SequenceLength(s.substr(i));
      // Only one byte is consumed when no sequence length is found, so a well-formed character
      // right after a stray byte is still kept.
      if (n == 0) {
        flush(i);
        out += "\\ufffd";
        run = ++i;
        continue;
      }
      // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. JavaScript before ES2019 ends a line
      // at them even inside a string literal. Testing n == 3 first keeps the reads at i + 1 and i
      // + 2 inside the sequence.
      if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
           static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
        flush(i);
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        run = i + 3;
      }
      i += n;
      continue;
    }
    std::string_view short_escape;
    bool unicode = false;
    switch (c) {
      case '\\':
        short_escape = "\\\\";
        break;
      case '\n':
        short_escape = "\\n";
        break;
      case '\r':
        short_escape = "\\r";
        break;
      case '\t':
        short_escape = "\\t";
        break;
      case '\b':
        short_escape = "\\b";
        break;
      case '\f':
        short_escape = "\\f";
        break;
      // Escaped in every mode, so the output cannot contain `</script` or `<!--`, which the HTML
      // parser would act on before any JavaScript runs.
      case '<':
      case '>':
      case '&':
        unicode = true;
        break;
      case '"':
        if (mode == JsMode::kJson) {
          short_escape = "\\\"";
        } else {
          unicode = true;
        }
        break;
      // Single quotes and backticks can close the literal around the text, and `${` would start an
      // expression in a template literal. JSON strings are delimited by double quotes, so they
      // keep these bytes.
      case '\'':
      case '`':
      case '$':
        unicode = mode != JsMode::kJson;
        break;
      case '/':
        if (mode != JsMode::kJson) short_escape = "\\/";
        break;
      case '.':
      case '*':
      case '+':
      case '?':
      case '^':
      case '|':
      case '(':
      case ')':
      case '[':
      case ']':
      case '{':
      case '}':
        // This branch writes its own output and advances `i`, so it has to skip the shared tail
        // below.
        if (mode == JsMode::kRegex) {
          flush(i);
          out += '\\';
          out += static_cast<char>(c);
          run = ++i;
          continue;
        }
        break;
      default:
        unicode = c < 0x20 || c == 0x7F;
        break;
    }
    if (!short_escape.empty() || unicode) {
      flush(i);
      if (unicode) {
        AppendUnicodeEscape(out, c);
      } else {
        out += short_escape;
      }
      run = i + 1;
    }
    ++i;
  }
  flush(s.size());
}

// `%` counts as allowed so that an existing %20 is not encoded again as %2520.
constexpr std::array<bool, 256> MakeUrlAllowed() {
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[static_cast<std::size_t>(c)] = true;
  for (char c : std::string_view("-._~:/?#[]@!$&'()*+,;=%")) {
    allowed[static_cast<unsigned char>(c)] = true;
  }
  return allowed;
}
constexpr std::array<bool, 256> kUrlAllowed = MakeUrlAllowed();

// A comma separates the candidates of a srcset, so one that belongs to a value becomes %2C and
// stays part of its URL.
bool IsUrlAllowed(unsigned char c, bool srcset) { return kUrlAllowed[c] && !(srcset && c == ','); }

bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

void AppendPercent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The text form of a value without allocating for text and numbers.
class TextOf {
 public:
  // For text kinds the view borrows what the value returns, so the value should outlive this
  // object. Null leaves the view empty and prints as nothing, unlike AppendJson, which writes
  // null.
  explicit TextOf(const Value& value) {
    switch (value.kind()) {
      case Kind::kText:
      case Kind::kSafeHtml:
        view_ = value.AsText();
        break;
      case Kind::kInt:
      case Kind::kUint:
      case Kind::kDouble:
        view_ = number_.emplace(value).view();
        break;
      case Kind::kBool:
        view_ = value.AsBool() ? "true" : "false";
        break;
      case Kind::kNull:
        break;
      default:
        // The text must be stored before the view is taken, since the view points into `owned_`.
        owned_ = value.ToText();
        view_ = owned_;
        break;
    }
  }
  // A copy's view would still point into the original's `number_` or `owned_`.
  TextOf(const TextOf&) = delete;
  TextOf& operator=(const TextOf&) = delete;
  std::string_view view() const { return view_; }

 private:
  std::optional<NumberText> number_;
  std::string owned_;
  std::string_view view_;
};

void AppendJsEscapedValue(std::string& out, const Escape& escape, const Value& value) {
  const auto write = [&](std::string& to) {
    if (escape.kind == EscapeKind::kJsValue) {
      AppendJson(to, value);
    } else {
      const TextOf text(value);
      AppendJsStringContent(to, text.view(), escape.kind == EscapeKind::kJsRegex);
    }
  };
  if (escape.attr == AttrQuote::kNone) {
    write(out);
    return;
  }
  // The attribute layer has to run over the complete script text, including the quotes AppendJson
  // adds, so that text is built in a buffer of its own first.
  std::string js;
  write(js);
  AppendAttr(out, js, escape.attr);
}

}  // namespace

void AppendHtml(std::string& out, std::string_view text) { AppendReplaced(out, text, kHtmlTable); }

void AppendHtmlUnquoted(std::string& out, std::string_view text) {
  AppendReplaced(out, text, kHtmlUnquotedTable);
}

// The first of `:`, `/`, `?` and `#` decides. `/a:b` stops at the slash and is relative, while
// `javascript:x` stops at the colon and its scheme is not on the list. Empty text has no scheme
// and passes.
bool IsSafeUrl(std::string_view url) {
  const std::size_t end = url.find_first_of(":/?#");
  if (end == std::string_view::npos || url[end] != ':') return true;
  const std::string_view scheme = url.substr(0, end);
  return text::EqualsIgnoreCase(scheme, "http") || text::EqualsIgnoreCase(scheme, "https") ||
         text::EqualsIgnoreCase(scheme, "mailto");
}

void AppendNormalizedUrl(std::string& out, std::string_view url, AttrQuote attr, bool srcset) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool allowed = IsUrlAllowed(c, srcset);
    std::string_view entity;
    // Double quotes, angle brackets, backticks and white space are not allowed bytes and get
    // percent-encoded, so only these three can still need an entity.
    if (allowed && attr != AttrQuote::kNone) {
      if (c == '&') entity = "&amp;";
      if (c == '\'') entity = "&#39;";
      if (c == '=' && attr == AttrQuote::kUnquoted) entity = "&#61;";
    }
    if (allowed && entity.empty()) continue;
    out.append(url.data() + run, i - run);
    if (allowed) {
      out += entity;
    } else {
      AppendPercent(out, c);
    }
    run = i + 1;
  }
  out.append(url.data() + run, url.size() - run);
}

// The output holds only unreserved characters, `%` and hex digits, so it needs no further escaping
// in an attribute, quoted or not.
void AppendQueryEscaped(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsUnreserved(c)) continue;
    out.append(text.data() + run, i - run);
    AppendPercent(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  AppendJsEscaped(out, text, JsMode::kJson);
  out += '"';
}

void AppendJsStringContent(std::string& out, std::string_view text, bool regex) {
  // "//" would start a line comment that swallows the rest of the line.
  if (regex && text.empty()) {
    out += "(?:)";
    return;
  }
  AppendJsEscaped(out, text, regex ? JsMode::kRegex : JsMode::kString);
}

// Recurses into lists, maps and records, so stack use grows with the nesting depth of the value.
void AppendJson(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "null";
      return;
    case Kind::kBool:
      out += value.AsBool() ? "true" : "false";
      return;
    case Kind::kDouble:
      // JSON has no spelling for NaN or infinity. Finite doubles fall through to the number case.
      if (!std::isfinite(value.AsDouble())) {
        out += "null";
        return;
      }
      [[fallthrough]];
    case Kind::kInt:
    case Kind::kUint:
      out += NumberText(value).view();
      return;
    case Kind::kText:
    case Kind::kSafeHtml:
      AppendJsonString(out, value.AsText());
      return;
    case Kind::kTime: {
      std::string text;
      AppendRfc3339(text, value.AsTime());
      AppendJsonString(out, text);
      return;
    }
    case Kind::kList: {
      out += '[';
      const std::size_t n = value.Size();
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        AppendJson(out, value.Element(i));
      }
      out += ']';
      return;
    }
    case Kind::kMap: {
      out += '{';
      bool first = true;
      value.ForEach([&](const Value& key, const Value& element) {
        if (!first) out += ',';
        first = false;
        // Object keys must be strings in JSON, so an integer key 1 is written as "1".
        const TextOf key_text(key);
        AppendJsonString(out, key_text.view());
        out += ':';
        AppendJson(out, element);
        return true;
      });
      out += '}';
      return;
    }
    case Kind::kRecord: {
      out += '{';
      bool first = true;
      for (const detail::RecordField& field : value.record_type()->fields) {
        if (!first) out += ',';
        first = false;
        AppendJsonString(out, field.name);
        out += ':';
        AppendJson(out,
                   field.get(detail::ValueAccess::Ptr(value), detail::ValueAccess::OwnerOf(value)));
      }
      out += '}';
      return;
    }
  }
}

// One character outside the set refuses the whole text. Parentheses, colons, semicolons, braces
// and quotes are outside it, so a value cannot call a function or end its declaration;
// `rgb(1,2,3)` is refused too. Empty text passes.
bool IsPlainCss(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '#' || c == '.' || c == '%' || c == '-' || c == ' ' || c == ',';
    if (!ok) return false;
  }
  return true;
}

void AppendEscaped(std::string& out, const Escape& escape, const Value& value) {
  // Remembered so that the check at the end can tell whether this value wrote anything.
  const std::size_t before = out.size();
  switch (escape.kind) {
    case EscapeKind::kHtmlText:
      // Only element text takes safe HTML as it is; under kHtml the same value is escaped like
      // plain text.
      if (value.kind() == Kind::kSafeHtml) {
        out += value.AsText();
        break;
      }
      [[fallthrough]];
    case EscapeKind::kHtml: {
      const TextOf text(value);
      if (escape.attr == AttrQuote::kUnquoted) {
        AppendHtmlUnquoted(out, text.view());
      } else {
        AppendHtml(out, text.view());
      }
      break;
    }
    case EscapeKind::kUrlStart:
    case EscapeKind::kUrlPath: {
      const TextOf text(value);
      // Only a value that begins the URL can supply its scheme. Under kUrlPath the start of the
      // URL is already written, so a colon in the value is harmless to the scheme.
      const bool blocked = escape.kind == EscapeKind::kUrlStart && !IsSafeUrl(text.view());
      AppendNormalizedUrl(out, blocked ? kBlockedUrl : text.view(), escape.attr, escape.srcset);
      break;
    }
    case EscapeKind::kUrlQuery: {
      const TextOf text(value);
      AppendQueryEscaped(out, text.view());
      break;
    }
    case EscapeKind::kJsValue:
    case EscapeKind::kJsString:
    case EscapeKind::kJsRegex:
      AppendJsEscapedValue(out, escape, value);
      break;
    case EscapeKind::kCss: {
      const TextOf text(value);
      AppendAttr(out, IsPlainCss(text.view()) ? text.view() : kBlockedCss, escape.attr);
      break;
    }
  }
  // An empty unquoted value would let the next attribute become its value.
  if (escape.starts_unquoted && out.size() == before) out += "\"\"";
}

}  // namespace view
