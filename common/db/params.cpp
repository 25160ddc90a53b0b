/*
 * Writes a time point as UTC text that ParseTimestamp reads back, by splitting it into a calendar
 * day and the time within that day.
 */
#include "common/db/params.h"

#include <cstdio>

namespace db {

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = time_point_cast<microseconds>(time);
  // floor, not a cast: before 1970 a cast would round up to the next day and leave a negative time
  // of day.
  const auto day = floor<days>(micros);
  const year_month_day date{day};
  const hh_mm_ss clock{micros - day};
  // The clock spans the years 1677 to 2262, so no year needs " BC".
  char buf[64];
  std::snprintf(
      buf, sizeof buf, "%04d-%02u-%02u %02ld:%02ld:%02ld.%06ld+00", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
      static_cast<long>(clock.seconds().count()), static_cast<long>(clock.subseconds().count()));
  return buf;
}

}  // namespace db
