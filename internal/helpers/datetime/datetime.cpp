#include "internal/helpers/datetime/datetime.h"

#include <cstdio>

namespace datetime {
namespace {

struct CivilDate {
  int year;
  unsigned month;
  unsigned day;
};

CivilDate ToCivil(TimePoint time) {
  // Rounds down, so 1969-12-31 23:00 keeps its day; duration_cast would round toward zero and give
  // 1970-01-01.
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
          static_cast<unsigned>(date.day())};
}

std::string TwoDigits(unsigned value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02u", value % 100);
  return buffer;
}

std::string FourDigitYear(int year) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d", year);
  return buffer;
}

// "10:00", the time of day to the minute.
std::string HoursAndMinutes(TimePoint time) {
  const auto since_midnight = time - std::chrono::floor<std::chrono::days>(time);
  const auto minutes = std::chrono::floor<std::chrono::minutes>(since_midnight).count();
  return TwoDigits(static_cast<unsigned>(minutes / 60)) + ":" +
         TwoDigits(static_cast<unsigned>(minutes % 60));
}

}  // namespace

std::string getMonthStr(const i18n::Lang& lang, std::string_view month) {
  // March arrives as "03" and gives the key "m03".
  std::string key = "m";
  key.append(month);
  return i18n::T(lang, key);
}

std::string FormatDateStr(const i18n::Lang& lang, TimePoint time) {
  const CivilDate date = ToCivil(time);
  std::string out = std::to_string(date.day);
  out.push_back(' ');
  out.append(getMonthStr(lang, TwoDigits(date.month)));
  out.push_back(' ');
  out.append(FourDigitYear(date.year));
  return out;
}

std::string FormatDateForm(TimePoint time) {
  const CivilDate date = ToCivil(time);
  return FourDigitYear(date.year) + "-" + TwoDigits(date.month) + "-" + TwoDigits(date.day);
}

std::string FormatDateTimeForm(TimePoint time) {
  return FormatDateForm(time) + "T" + HoursAndMinutes(time);
}

std::string FormatDayAndTime(const i18n::Lang& lang, TimePoint time) {
  const CivilDate date = ToCivil(time);
  return std::to_string(date.day) + " " + getMonthStr(lang, TwoDigits(date.month)) + ", " +
         HoursAndMinutes(time);
}

}  // namespace datetime
