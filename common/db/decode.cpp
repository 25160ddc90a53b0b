/*
 * Turns the text of a PostgreSQL cell into C++ values. ParseTimestamp eats its input from the left
 * (date, then optional time, fraction and offset) through helpers that shorten a shared view, so
 * whatever is missing or left over shows up as a failure at the next step. The result is computed
 * in microseconds, checked against the clock's range and then converted. The DecodeText overloads
 * assign `out` once the text is accepted, so a failed decode leaves the old value in place.
 */
#include "common/db/decode.h"

#include <cctype>

namespace db {

namespace {

using Clock = std::chrono::system_clock;

errors::Error TimeError(std::string_view text) {
  return errors::Error("converting \"" + std::string(text) +
                       "\" to a point in time: invalid syntax");
}

// Reads exactly `width` digits (or, when width is 0, one or more) from `s`.
bool ReadNumber(std::string_view& s, int width, long& out) {
  std::size_t n = 0;
  while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])) &&
         (width == 0 || n < static_cast<std::size_t>(width))) {
    ++n;
  }
  // Nine digits at most keep the value within a 32-bit long and let the year be cast to int. On
  // failure neither `s` nor `out` has changed.
  if (n == 0 || (width != 0 && n != static_cast<std::size_t>(width)) || n > 9) return false;
  long value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 10 + (s[i] - '0');
  out = value;
  s.remove_prefix(n);
  return true;
}

bool Eat(std::string_view& s, char ch) {
  if (s.empty() || s.front() != ch) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

errors::Result<Clock::time_point> ParseTimestamp(std::string_view text) {
  using namespace std::chrono;
  std::string_view s = text;
  bool before_christ = false;
  // The era stands at the very end, after the offset, so it is cut off before the left-to-right
  // reading starts.
  if (s.ends_with(" BC")) {
    before_christ = true;
    s.remove_suffix(3);
  }
  long y = 0, mo = 0, d = 0;
  if (!ReadNumber(s, 0, y) || !Eat(s, '-') || !ReadNumber(s, 2, mo) || !Eat(s, '-') ||
      !ReadNumber(s, 2, d)) {
    return errors::Fail(TimeError(text));
  }
  // Chrono counts a year 0 where the BC count has none: 1 BC becomes 0 and 44 BC becomes -43.
  const int year = before_christ ? static_cast<int>(1 - y) : static_cast<int>(y);
  const year_month_day date{std::chrono::year{year}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // ReadNumber checks digit counts alone; month 13 and February 30 are caught here.
  if (!date.ok()) return errors::Fail(TimeError(text));

  long h = 0, mi = 0, sec = 0;
  microseconds fraction{0};
  seconds offset{0};
  if (!s.empty()) {
    if (!Eat(s, ' ') || !ReadNumber(s, 2, h) || !Eat(s, ':') || !ReadNumber(s, 2, mi) ||
        !Eat(s, ':') || !ReadNumber(s, 2, sec)) {
      return errors::Fail(TimeError(text));
    }
    // Hour 24 and second 60 pass and carry over in the sum below: 2024-05-01 24:00:00 gives
    // midnight of 2 May.
    if (h > 24 || mi > 59 || sec > 60) return errors::Fail(TimeError(text));
    if (Eat(s, '.')) {
      std::size_t n = 0;
      long micros = 0;
      while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n]))) {
        // Digits after the sixth are consumed but dropped, so the fraction is truncated, not
        // rounded.
        if (n < 6) micros = micros * 10 + (s[n] - '0');
        ++n;
      }
      if (n == 0) return errors::Fail(TimeError(text));
      // Scales a short fraction up to microseconds: ".25" reads as 25 and four more steps make it
      // 250000.
      for (std::size_t i = n; i < 6; ++i) micros *= 10;
      fraction = microseconds(micros);
      s.remove_prefix(n);
    }
    if (!s.empty()) {
      const char sign = s.front();
      if (sign != '+' && sign != '-') return errors::Fail(TimeError(text));
      s.remove_prefix(1);
      long oh = 0, om = 0, os = 0;
      if (!ReadNumber(s, 2, oh)) return errors::Fail(TimeError(text));
      if (Eat(s, ':') && !ReadNumber(s, 2, om)) return errors::Fail(TimeError(text));
      if (Eat(s, ':') && !ReadNumber(s, 2, os)) return errors::Fail(TimeError(text));
      if (!s.empty()) return errors::Fail(TimeError(text));
      offset = hours(oh) + minutes(om) + seconds(os);
      // The sign covers the whole offset, so it is applied after minutes and seconds are added:
      // "-03:30" is minus 210 minutes.
      if (sign == '-') offset = -offset;
    }
  }
  // Microseconds reach far beyond the clock's range, so the sum is exact;
  // the text is local time at `offset` east of UTC.
  const auto utc = time_point_cast<microseconds>(sys_days(date)) + hours(h) + minutes(mi) +
                   seconds(sec) + fraction - offset;
  // The check is done in microseconds because a cast to a finer clock would overflow first. The
  // bounds lie just inside the clock's limits.
  const auto lowest = time_point_cast<microseconds>(Clock::time_point::min()) + microseconds(1);
  const auto highest = time_point_cast<microseconds>(Clock::time_point::max()) - microseconds(1);
  if (utc < lowest || utc > highest) {
    return errors::Fail("converting \"" + std::string(text) +
                        "\" to a point in time: out of range");
  }
  return time_point_cast<Clock::duration>(utc);
}

errors::Status DecodeText(std::string_view text, std::string& out) {
  out.assign(text);
  return {};
}

errors::Status DecodeText(std::string_view text, bool& out) {
  if (text == "t" || text == "true") {
    out = true;
  } else if (text == "f" || text == "false") {
    out = false;
  } else {
    return errors::Fail("converting \"" + std::string(text) + "\" to a boolean: invalid syntax");
  }
  return {};
}

errors::Status DecodeText(std::string_view text, Clock::time_point& out) {
  auto parsed = ParseTimestamp(text);
  if (!parsed) return errors::Fail(std::move(parsed.error()));
  out = *parsed;
  return {};
}

// An empty text is still a present value; DecodeCell deals with NULL before it gets here.
errors::Status DecodeText(std::string_view text, NullString& out) {
  out.String.assign(text);
  out.Valid = true;
  return {};
}

}  // namespace db
