// The rules a record's text fields can carry, and the checks behind them.
//
//   text      (every text field, before its rules) valid UTF-8 without a NUL
//             byte: a database stores neither
//   required  the text is not empty (spaces count as text)
//   max=N     at most N code points of UTF-8
//   uri       with everything from the first "#" removed: not empty, no control
//             character, and an HTTP request target: "*", a path starting
//             with "/", or an absolute URI (a scheme, then ":")
//
// A field's rule list names them comma-separated, in the order they are
// tested: "required,max=255".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/text/ascii.h"

namespace validator {

bool IsText(std::string_view text);
bool Required(std::string_view text);
bool MaxLength(std::string_view text, std::uint64_t limit);
bool RequestUri(std::string_view text);

// The rule that `text` fails first, as its tag and parameter: "text", then
// those of `list` (which may be empty) in order.
struct FailedRule {
  std::string_view tag;
  std::string_view param;
};
std::optional<FailedRule> FirstFailure(std::string_view text, std::string_view list);

namespace detail {

constexpr bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 19) return false;  // keeps N within 64 bits
  for (const char c : text) {
    if (!::text::IsAsciiDigit(c)) return false;
  }
  return true;
}

constexpr bool IsKnownRule(std::string_view rule) {
  if (rule == "required" || rule == "uri") return true;
  return rule.starts_with("max=") && IsDigits(rule.substr(4));
}

// Whether `list` is a comma-separated list of known rules; checked when a
// record is compiled, so a misspelt rule never reaches a request.
constexpr bool IsValidRuleList(std::string_view list) {
  if (list.empty()) return false;
  for (;;) {
    const std::size_t comma = list.find(',');
    if (!IsKnownRule(list.substr(0, comma))) return false;
    if (comma == std::string_view::npos) return true;
    list.remove_prefix(comma + 1);
  }
}

}  // namespace detail
}  // namespace validator
