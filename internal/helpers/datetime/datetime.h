// Date texts: the display date readers see and the form date the article
// editor shows and reads back.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/i18n/i18n.h"

namespace datetime {

using TimePoint = std::chrono::system_clock::time_point;

// "5 марта 2024": day without leading zero, month name in `lang`, year.
// Stored times are UTC, and the date is taken in that zone, unconverted.
std::string FormatDateStr(const i18n::Lang& lang, TimePoint time);

// "2024-03-05".
std::string FormatDateForm(TimePoint time);

// "2024-03-05T10:00", the editor's date and time (to the minute, unconverted).
std::string FormatDateTimeForm(TimePoint time);

// "5 января, 10:00": when a scheduled article appears (unconverted).
std::string FormatDayAndTime(const i18n::Lang& lang, TimePoint time);

// The month's name for a two-digit month number ("03"), or "" when the
// language has no such key.
std::string getMonthStr(const i18n::Lang& lang, std::string_view month);

}  // namespace datetime
