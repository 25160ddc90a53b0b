/*
 * Converts times to calendar fields and RFC 3339 text, and numbers to decimal text. ToCivil
 * applies the UTC offset and splits the result; AppendRfc3339 prints those fields and then the
 * offset itself. NumberText stands apart from both and formats into its own buffer, so its view is
 * valid only as long as the object.
 */
#include "common/view/text_form.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace view {

CivilTime ToCivil(const Time& time) {
  using namespace std::chrono;
  // Whole seconds and the fraction apart: adding the offset to the clock's
  // own count would overflow near either end of its range.
  const auto since_epoch = time.tp.time_since_epoch();
  auto fraction = duration_cast<nanoseconds>(since_epoch % seconds(1));
  auto whole = duration_cast<seconds>(since_epoch);
  // Division truncates toward zero, so a time before the epoch leaves a negative fraction. For
  // -1.25 s, whole is -1 and fraction -0.25 s; borrowing a second gives -2 and 0.75 s.
  if (fraction < nanoseconds(0)) {
    fraction += seconds(1);
    whole -= seconds(1);
  }
  const sys_seconds local(whole + time.utc_offset);
  // Rounds down, not toward zero, so the time of day is never negative: -1 s falls on the day
  // before the epoch, at 23:59:59.
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(local - day);
  return CivilTime{static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month()),
                   static_cast<unsigned>(ymd.day()),
                   static_cast<int>(hms.hours().count()),
                   static_cast<int>(hms.minutes().count()),
                   static_cast<int>(hms.seconds().count()),
                   static_cast<long>(fraction.count())};
}

void AppendRfc3339(std::string& out, const Time& time) {
  const CivilTime c = ToCivil(time);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", c.year, c.month, c.day,
                        c.hour, c.minute, c.second);
  out.append(buf, static_cast<std::size_t>(n));
  if (c.nanosecond != 0) {
    // Trailing zeros are then dropped, so 500000000 prints as ".5". The fraction is non-zero here,
    // so a digit remains after the point.
    n = std::snprintf(buf, sizeof buf, ".%09ld", c.nanosecond);
    while (n > 1 && buf[n - 1] == '0') --n;
    out.append(buf, static_cast<std::size_t>(n));
  }
  const long long offset = time.utc_offset.count();
  if (offset == 0) {
    out += 'Z';
    return;
  }
  // The sign is printed apart from the digits: -12600 s gives 12600 / 3600 = 3 and 210 % 60 = 30,
  // hence "-03:30".
  const long long magnitude = offset < 0 ? -offset : offset;
  n = std::snprintf(buf, sizeof buf, "%c%02lld:%02lld", offset < 0 ? '-' : '+', magnitude / 3600,
                    magnitude / 60 % 60);
  out.append(buf, static_cast<std::size_t>(n));
}

NumberText::NumberText(const Value& number) : buffer_{} {
  char* first = buffer_.data();
  char* last = first + buffer_.size();
  // Starting at first leaves the text empty for a kind that isn't a number.
  std::to_chars_result result{first, std::errc()};
  switch (number.kind()) {
    case Kind::kInt:
      result = std::to_chars(first, last, number.AsInt());
      break;
    case Kind::kUint:
      result = std::to_chars(first, last, number.AsUint());
      break;
    case Kind::kDouble: {
      const double d = number.AsDouble();
      // Handled before to_chars, which would write "nan" and "inf" instead.
      if (std::isnan(d)) {
        result.ptr = std::copy_n("NaN", 3, first);
      } else if (std::isinf(d)) {
        result.ptr = d > 0 ? std::copy_n("+Inf", 4, first) : std::copy_n("-Inf", 4, first);
      } else {
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, so 0.1 stays "0.1".
        result = std::to_chars(first, last, d);
      }
      break;
    }
    default:
      break;
  }
  size_ = static_cast<std::size_t>(result.ptr - first);
}

}  // namespace view
