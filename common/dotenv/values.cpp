/*
 * Turns setting texts into numbers, flags and durations, or into errors that quote the text. Both
 * integer parsers share one routine that splits off the base and checks digits against the
 * caller's limit. The duration parser walks a shrinking view of its input, taking integer,
 * fraction and unit in turn, and adds each part to an unsigned total in nanoseconds. The sign is
 * set aside at the start and applied at the end.
 */
#include "common/dotenv/values.h"

#include <array>
#include <optional>
#include <utility>

#include "common/dotenv/quote.h"

namespace dotenv {
namespace {

// Letters past the current base still get a value, so the caller must compare with the base: 'g'
// gives 16 and fails even in hex.
std::optional<int> DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return std::nullopt;
}

// Splits off the base prefix: "0x1F" -> {16, "1F"}, "017" -> {8, "17"}.
std::pair<int, std::string_view> SplitBase(std::string_view text) {
  // A lone "0" stays decimal here; the octal branch would strip it to an empty digit string, which
  // the caller refuses.
  if (text.size() < 2 || text[0] != '0') return {10, text};
  switch (text[1]) {
    case 'x':
    case 'X':
      return {16, text.substr(2)};
    case 'o':
    case 'O':
      return {8, text.substr(2)};
    case 'b':
    case 'B':
      return {2, text.substr(2)};
    default:
      // Only the leading zero goes, so "08" becomes {8, "8"} and fails the caller's digit check.
      return {8, text.substr(1)};
  }
}

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;  // |INT64_MIN| nanoseconds

errors::Error InvalidDuration(std::string_view text) {
  return errors::Error("invalid duration " + Quote(text));
}

// Reads the digits at the front of `s` into `value`; false on overflow.
bool ConsumeInteger(std::string_view& s, uint64_t& value) {
  value = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Checked before multiplying so the next step cannot wrap: the largest value let through is
    // 922337203685477580, and ten times that plus 9 is still far below 2^64. The second check then
    // trims to exactly 2^63.
    if (value > kMaxMagnitude / 10) return false;
    value = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (value > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Reads fraction digits at the front of `s`; digits beyond what fits in
// 64 bits are consumed but no longer change the value.
void ConsumeFraction(std::string_view& s, uint64_t& value, double& scale) {
  value = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // The remaining digits must still be consumed, or the caller would take them for the next
    // number instead of finding the unit.
    if (overflow) continue;
    if (value > kMaxMagnitude / 10) {
      overflow = true;
      continue;
    }
    const uint64_t next = value * 10 + static_cast<uint64_t>(s[i] - '0');
    if (next > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    value = next;
    // Grows only with digits that were kept, so value / scale remains the fraction: "25" gives 25
    // and 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

// The match is on exact bytes, so case matters and both encodings of the mu sign need their own
// entry.
std::optional<uint64_t> UnitNanoseconds(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, uint64_t>, 8> kUnits{{
      {"ns", 1},
      {"us", 1'000},
      {"\xC2\xB5s", 1'000},  // micro sign
      {"\xCE\xBCs", 1'000},  // Greek small letter mu
      {"ms", 1'000'000},
      {"s", 1'000'000'000},
      {"m", 60'000'000'000},
      {"h", 3'600'000'000'000},
  }};
  for (const auto& [name, ns] : kUnits) {
    if (name == unit) return ns;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// 0 to `max` in the bases ParseUint16 takes; `what` names the width in errors.
errors::Result<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, std::string_view what) {
  // Must come before the empty-digits check, which is meant for a bare prefix such as "0x".
  if (text.empty()) return 0;
  const auto [base, digits] = SplitBase(text);
  const std::string invalid = "invalid " + std::string(what) + " number " + Quote(text);
  if (digits.empty()) return errors::Fail(invalid);
  uint64_t value = 0;
  bool too_big = false;
  for (const char c : digits) {
    const std::optional<int> digit = DigitValue(c);
    if (!digit || *digit >= base) return errors::Fail(invalid);
    // Once over the limit the value stops growing, so it cannot wrap, but the loop still checks
    // digits. A long text ending in a bad character is thus reported as invalid, not as out of
    // range.
    if (!too_big) {
      value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(*digit);
      too_big = value > max;
    }
  }
  if (too_big) return errors::Fail(std::string(what) + " number " + Quote(text) + " out of range");
  return value;
}

}  // namespace

errors::Result<uint16_t> ParseUint16(std::string_view text) {
  const auto value = ParseUnsigned(text, UINT16_MAX, "16-bit");
  if (!value) return std::unexpected(value.error());
  return static_cast<uint16_t>(*value);
}

errors::Result<uint32_t> ParseUint32(std::string_view text) {
  const auto value = ParseUnsigned(text, UINT32_MAX, "32-bit");
  if (!value) return std::unexpected(value.error());
  return static_cast<uint32_t>(*value);
}

errors::Result<bool> ParseFlag(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 7> kFalse{"",      "0",     "f",    "F",
                                                          "FALSE", "false", "False"};
  for (const std::string_view t : kTrue) {
    if (text == t) return true;
  }
  for (const std::string_view f : kFalse) {
    if (text == f) return false;
  }
  return errors::Fail("invalid flag " + Quote(text));
}

errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so "-0" and "+0" pass too. "00" does not match and later
  // fails for its missing unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return errors::Fail(InvalidDuration(text));

  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s.front() == '.' || (s.front() >= '0' && s.front() <= '9'))) {
      return errors::Fail(InvalidDuration(text));
    }
    const size_t before_integer = s.size();
    uint64_t whole = 0;
    if (!ConsumeInteger(s, whole)) return errors::Fail(InvalidDuration(text));
    // The length tells "no digits" from a written 0, as both leave the value at 0. This lets ".5s"
    // and "1.s" through while ".s" is refused.
    const bool has_integer = s.size() != before_integer;

    uint64_t fraction = 0;
    double scale = 1;
    bool has_fraction = false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      const size_t before_fraction = s.size();
      ConsumeFraction(s, fraction, scale);
      has_fraction = s.size() != before_fraction;
    }
    if (!has_integer && !has_fraction) return errors::Fail(InvalidDuration(text));

    size_t unit_len = 0;
    // A unit runs to the next digit or dot, so "1h30m" splits after the h, while "1s-2s" yields
    // the unknown unit "s-".
    while (unit_len < s.size() && s[unit_len] != '.' &&
           !(s[unit_len] >= '0' && s[unit_len] <= '9')) {
      ++unit_len;
    }
    if (unit_len == 0) return errors::Fail("missing unit in duration " + Quote(text));
    const std::string_view unit_text = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const std::optional<uint64_t> unit = UnitNanoseconds(unit_text);
    if (!unit) {
      return errors::Fail("unknown unit " + Quote(unit_text) + " in duration " + Quote(text));
    }

    // Dividing the limit avoids an overflowing product: for hours the quotient is 2562047, so
    // "3000000h" stops here.
    if (whole > kMaxMagnitude / *unit) return errors::Fail(InvalidDuration(text));
    uint64_t part = whole * *unit;
    // For "1.5h" this adds 5 * (3.6e12 / 10) = 1.8e12 ns. The cast truncates, so "0.5ns" adds
    // nothing.
    if (fraction > 0) {
      // A double is exact enough here: the fractional part is below one hour.
      part += static_cast<uint64_t>(static_cast<double>(fraction) *
                                    (static_cast<double>(*unit) / scale));
      if (part > kMaxMagnitude) return errors::Fail(InvalidDuration(text));
    }
    total += part;
    if (total > kMaxMagnitude) return errors::Fail(InvalidDuration(text));
  }
  if (negative) {
    // -2^63 is representable, so negate in unsigned arithmetic.
    return std::chrono::nanoseconds(static_cast<int64_t>(~total + 1));
  }
  // The positive range ends one short of the negative one, so a magnitude of exactly 2^63 is
  // accepted only with a minus sign.
  if (total > kMaxMagnitude - 1) return errors::Fail(InvalidDuration(text));
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace dotenv
