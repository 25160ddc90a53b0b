// printf-style formatting for Warnf: %s and %v print any argument's plain
// text, %d a decimal integer, %x hexadecimal, %% a percent sign.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/errors/errors.h"

namespace logger {

// One argument of Sprintf; it refers to text it is given, so it lives only
// for the duration of the call.
class FormatArg {
 public:
  enum class Kind { kText, kSigned, kUnsigned, kFloat, kBool };

  FormatArg(std::string_view text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const char* text) : kind_(Kind::kText), text_(text == nullptr ? "" : text) {}
  FormatArg(const std::string& text) : kind_(Kind::kText), text_(text) {}
  FormatArg(const errors::Error& error) : kind_(Kind::kText), text_(error.Message()) {}
  FormatArg(bool value) : kind_(Kind::kBool), unsigned_(value ? 1 : 0) {}
  FormatArg(char c) : kind_(Kind::kSigned), signed_(c) {}
  template <std::signed_integral T>
  FormatArg(T value) : kind_(Kind::kSigned), signed_(value) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) FormatArg(T value) : kind_(Kind::kUnsigned), unsigned_(value) {}
  template <std::floating_point T>
  FormatArg(T value) : kind_(Kind::kFloat), float_(static_cast<double>(value)) {}

  Kind kind() const { return kind_; }
  // The plain text form: the text itself, a decimal number, true or false.
  std::string Text() const;
  // The integer for %d and %x; false when the argument is no integer.
  bool IsInteger() const { return kind_ == Kind::kSigned || kind_ == Kind::kUnsigned; }
  int64_t signed_value() const { return signed_; }
  uint64_t unsigned_value() const { return unsigned_; }
  std::string_view text() const { return text_; }

 private:
  Kind kind_;
  std::string_view text_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double float_ = 0;
};

// Formats `format` with `args`. A verb without an argument prints
// %!v(MISSING), a verb that does not fit its argument %!d(text), and
// arguments left over are listed at the end as %!(EXTRA a, b).
std::string Sprintf(std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace logger
