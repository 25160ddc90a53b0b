// Statement parameters: every argument travels to PostgreSQL as text in
// $1, $2, ... order, or as SQL NULL.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/db/null_string.h"

namespace db {

using Param = std::optional<std::string>;  // std::nullopt is SQL NULL
using Args = std::vector<Param>;

// "2024-05-01 13:45:00.250000+00": microseconds, UTC, as PostgreSQL reads it.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

inline Param ToParam(std::string_view text) { return std::string(text); }
inline Param ToParam(const std::string& text) { return text; }
inline Param ToParam(const char* text) { return std::string(text); }
inline Param ToParam(bool value) { return std::string(value ? "true" : "false"); }
inline Param ToParam(std::nullopt_t) { return std::nullopt; }
inline Param ToParam(const NullString& value) {
  return value.Valid ? Param(value.String) : std::nullopt;
}
template <class I>
requires std::integral<I> &&(!std::same_as<I, bool>)&&(!std::same_as<I, char>)Param
    ToParam(I value) {
  return std::to_string(value);
}
template <class Duration>
Param ToParam(std::chrono::time_point<std::chrono::system_clock, Duration> time) {
  return FormatTimestamp(std::chrono::time_point_cast<std::chrono::system_clock::duration>(time));
}
template <class T>
Param ToParam(const std::optional<T>& value) {
  return value ? ToParam(*value) : std::nullopt;
}

namespace internal {

template <class T>
struct IsIdList : std::false_type {};
template <class I, class A>
requires std::integral<I>
struct IsIdList<std::vector<I, A>> : std::true_type {
};
template <class I, std::size_t N>
requires std::integral<I>
struct IsIdList<std::span<I, N>> : std::true_type {
};

template <class T>
void Append(Args& args, const T& value) {
  if constexpr (IsIdList<std::remove_cvref_t<T>>::value) {
    // A list of ids is one parameter per element, in order.
    for (const auto& id : value) args.push_back(ToParam(id));
  } else {
    args.push_back(ToParam(value));
  }
}

}  // namespace internal

// MakeArgs(7, "x", true) -> {"7", "x", "true"}. A std::vector or std::span of
// integers contributes one parameter per element.
template <class... A>
Args MakeArgs(const A&... values) {
  Args args;
  args.reserve(sizeof...(values));
  (internal::Append(args, values), ...);
  return args;
}

}  // namespace db
