#include "common/validator/rules.h"

#include <charconv>

#include "common/text/ascii.h"
#include "common/text/utf8.h"
#include "common/validator/utf8.h"

namespace validator {
namespace {

using text::IsAsciiAlnum;
using text::IsAsciiAlpha;
using text::IsAsciiControl;
using text::IsAsciiDigit;
using text::IsAsciiHexDigit;

// Every "%" starts a two-digit hex escape.
bool EscapesAreValid(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || !IsAsciiHexDigit(text[i + 1]) || !IsAsciiHexDigit(text[i + 2]))
      return false;
    i += 2;
  }
  return true;
}

// Letters, digits, "-._~", the sub-delimiters, escapes and non-ASCII bytes.
bool IsNameChar(char c, std::string_view extra) {
  return IsAsciiAlnum(c) || static_cast<unsigned char>(c) >= 0x80 ||
         std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos ||
         extra.find(c) != std::string_view::npos;
}

bool AllNameChars(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    if (!IsNameChar(c, extra)) return false;
  }
  return EscapesAreValid(text);
}

bool IsPort(std::string_view port) {
  for (const char c : port) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

// "[userinfo@]host[:port]", where host may be a bracketed IPv6 literal.
bool AuthorityIsValid(std::string_view authority) {
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (!AllNameChars(authority.substr(0, at), ":")) return false;
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (!AllNameChars(authority.substr(1, close - 1), ":")) return false;
    const std::string_view after = authority.substr(close + 1);
    return after.empty() || (after.front() == ':' && IsPort(after.substr(1)));
  }
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && !IsPort(authority.substr(colon + 1))) return false;
  return AllNameChars(authority.substr(0, colon), "");
}

// The part after "scheme:": "//authority" and a path, or an opaque text.
bool HierarchicalPartIsValid(std::string_view rest) {
  const std::string_view before_query = rest.substr(0, rest.find('?'));
  if (!before_query.starts_with("//")) return EscapesAreValid(before_query);
  const std::string_view after_slashes = before_query.substr(2);
  const std::size_t path_start = after_slashes.find('/');
  return AuthorityIsValid(after_slashes.substr(0, path_start)) &&
         (path_start == std::string_view::npos ||
          EscapesAreValid(after_slashes.substr(path_start)));
}

}  // namespace

bool IsText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && ::text::IsValidUtf8(text);
}

bool Required(std::string_view text) { return !text.empty(); }

bool MaxLength(std::string_view text, std::uint64_t limit) {
  // No text of fewer bytes than `limit` can have more code points.
  return text.size() <= limit || CountCodePoints(text) <= limit;
}

bool RequestUri(std::string_view text) {
  text = text.substr(0, text.find('#'));
  if (text.empty()) return false;
  for (const char c : text) {
    if (IsAsciiControl(c)) return false;
  }
  if (text == "*") return true;
  if (text.front() == '/') return EscapesAreValid(text.substr(0, text.find('?')));
  if (!IsAsciiAlpha(text.front())) return false;
  std::size_t i = 1;
  while (i < text.size() &&
         (IsAsciiAlnum(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == text.size() || text[i] != ':') return false;
  return HierarchicalPartIsValid(text.substr(i + 1));
}

std::optional<FailedRule> FirstFailure(std::string_view text, std::string_view list) {
  if (!IsText(text)) return FailedRule{"text", ""};
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view rule = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (rule == "required") {
      if (!Required(text)) return FailedRule{"required", ""};
    } else if (rule == "uri") {
      if (!RequestUri(text)) return FailedRule{"uri", ""};
    } else if (rule.starts_with("max=")) {
      const std::string_view param = rule.substr(4);
      std::uint64_t limit = 0;
      std::from_chars(param.data(), param.data() + param.size(), limit);
      if (!MaxLength(text, limit)) return FailedRule{"max", param};
    }
  }
  return std::nullopt;
}

}  // namespace validator
