// Text forms of scalar values shared by printing, printf and JSON output:
// numbers without allocation, civil time fields and RFC 3339 times.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/view/value.h"

namespace view {

// The calendar fields of a time in its own UTC offset.
struct CivilTime {
  int year;
  unsigned month;
  unsigned day;
  int hour;
  int minute;
  int second;
  long nanosecond;
};
CivilTime ToCivil(const Time& time);

// "2024-03-05T14:07:09+03:00" ("Z" for UTC; a fraction only when non-zero).
void AppendRfc3339(std::string& out, const Time& time);

// The decimal text of an integer or double, formatted into a local buffer.
class NumberText {
 public:
  explicit NumberText(const Value& number);
  std::string_view view() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, 32> buffer_;
  std::size_t size_ = 0;
};

}  // namespace view
