// Whole-text decimal integers, as forms, route values and lookup keys carry
// them: the caller chooses whether a leading "+" is allowed and tells a text
// that is no number from one that does not fit.
#pragma once

#include <charconv>
#include <concepts>
#include <expected>
#include <string_view>
#include <system_error>

namespace text {

enum class IntegerError {
  kSyntax,      // not a sign and digits, or something after them
  kOutOfRange,  // a well-formed number that T cannot hold
};

enum class PlusSign { kRefused, kAllowed };

// `text` as an optional sign ("-" for signed T, "+" when allowed, never both)
// followed by one or more decimal digits, and nothing else.
template <std::integral T>
requires(!std::same_as<T, bool>) std::expected<T, IntegerError> ParseInteger(
    std::string_view text, PlusSign plus = PlusSign::kRefused) {
  if (plus == PlusSign::kAllowed && text.starts_with('+')) {
    text.remove_prefix(1);
    // from_chars would take a minus after the plus.
    if (text.starts_with('-')) return std::unexpected(IntegerError::kSyntax);
  }
  T value{};
  const char* const end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end) return std::unexpected(IntegerError::kSyntax);
  if (ec == std::errc::result_out_of_range) return std::unexpected(IntegerError::kOutOfRange);
  if (ec != std::errc()) return std::unexpected(IntegerError::kSyntax);
  return value;
}

}  // namespace text
