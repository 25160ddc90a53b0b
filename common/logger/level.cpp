/*
 * Converts between log levels and texts made of a name and an optional signed distance. Both
 * directions use 64-bit arithmetic, and ParseLevel reads back what LevelText writes, as with 6 and
 * "WARN+2".
 */
#include "common/logger/level.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/text/ascii.h"

namespace logger {
namespace {

constexpr std::array<std::pair<std::string_view, Level>, 4> kNames{{
    {"DEBUG", kDebug},
    {"INFO", kInfo},
    {"WARN", kWarn},
    {"ERROR", kError},
}};

// A sign followed by at least one decimal digit, within the range of Level.
std::optional<int64_t> ParseOffset(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const bool negative = text.front() == '-';
  int64_t value = 0;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One above the maximum is let through so that "INFO-2147483648" can reach the lowest level.
    // Checking at each digit also keeps value from overflowing on long input.
    if (value > int64_t{std::numeric_limits<Level>::max()} + 1) return std::nullopt;
  }
  return negative ? -value : value;
}

std::string WithDistance(std::string_view name, int64_t distance) {
  std::string text(name);
  // A negative number brings its own sign from to_string.
  if (distance > 0) text += '+';
  if (distance != 0) text += std::to_string(distance);
  return text;
}

}  // namespace

std::optional<Level> ParseLevel(std::string_view text) {
  const size_t sign = text.find_first_of("+-");
  // Without a sign the position is npos, and substr then takes the whole text as the name.
  const std::string_view name = text.substr(0, sign);
  std::optional<Level> base;
  for (const auto& [candidate, level] : kNames) {
    if (text::EqualsIgnoreCase(name, candidate)) base = level;
  }
  if (!base) return std::nullopt;
  if (sign == std::string_view::npos) return base;
  const std::optional<int64_t> offset = ParseOffset(text.substr(sign));
  if (!offset) return std::nullopt;
  const int64_t level = *base + *offset;
  // A valid offset can still leave the range once added, as in "ERROR+2147483647".
  if (level < std::numeric_limits<Level>::min() || level > std::numeric_limits<Level>::max()) {
    return std::nullopt;
  }
  return static_cast<Level>(level);
}

std::string LevelText(Level level) {
  const int64_t l = level;
  // Also takes levels below DEBUG: -6 gives a distance of -2, hence "DEBUG-2".
  if (l < kInfo) return WithDistance("DEBUG", l - kDebug);
  if (l < kWarn) return WithDistance("INFO", l - kInfo);
  if (l < kError) return WithDistance("WARN", l - kWarn);
  return WithDistance("ERROR", l - kError);
}

}  // namespace logger
