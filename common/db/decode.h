// Reading PostgreSQL's text output into C++ values. NULL goes only into
// nullable types (NullString, std::optional); anywhere else it is an error.
#pragma once

#include <charconv>
#include <chrono>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/db/null_string.h"
#include "common/errors/errors.h"

namespace db {

// PostgreSQL's ISO output of timestamptz, timestamp and date
// ("2024-05-01 13:45:00.25+00", "+05:30" offsets, " BC" years); a value
// without an offset is taken as UTC.
errors::Result<std::chrono::system_clock::time_point> ParseTimestamp(std::string_view text);

errors::Status DecodeText(std::string_view text, std::string& out);
errors::Status DecodeText(std::string_view text, bool& out);
errors::Status DecodeText(std::string_view text, std::chrono::system_clock::time_point& out);
errors::Status DecodeText(std::string_view text, NullString& out);

template <class I>
requires std::integral<I> &&(!std::same_as<I, bool>)errors::Status
    DecodeText(std::string_view text, I& out) {
  I value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return errors::Fail("converting \"" + std::string(text) + "\" to an integer: out of range");
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    return errors::Fail("converting \"" + std::string(text) + "\" to an integer: invalid syntax");
  }
  out = value;
  return {};
}

template <class T>
errors::Status DecodeText(std::string_view text, std::optional<T>& out) {
  T value{};
  if (auto st = DecodeText(text, value); !st) return st;
  out = std::move(value);
  return {};
}

template <class T>
struct AcceptsNull : std::false_type {};
template <>
struct AcceptsNull<NullString> : std::true_type {};
template <class T>
struct AcceptsNull<std::optional<T>> : std::true_type {};

// A column that a record names but does not keep: its cell is never
// copied. A list that shows no article text need not copy every article's.
struct Unread {
  friend bool operator==(const Unread&, const Unread&) = default;
};
inline errors::Status DecodeText(std::string_view /*text*/, Unread& /*out*/) { return {}; }
template <>
struct AcceptsNull<Unread> : std::true_type {};

// A whole cell: NULL (std::nullopt) or its text.
template <class T>
errors::Status DecodeCell(std::optional<std::string_view> cell, T& out) {
  if (!cell) {
    if constexpr (AcceptsNull<T>::value) {
      out = T{};
      return {};
    } else {
      return errors::Fail(std::string("NULL cannot be stored in a non-nullable field"));
    }
  }
  return DecodeText(*cell, out);
}

}  // namespace db
