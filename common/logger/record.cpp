/*
 * Renders a log record as one JSON line by appending piece by piece to a single string.
 * FormatRecord gets the time from FormatTime and leaves string values to AppendJSONString, while
 * punctuation and the source line number are added directly.
 */
#include "common/logger/record.h"

#include <cstdio>
#include <ctime>

#include "common/logger/json_text.h"

namespace logger {

std::string FormatTime(std::chrono::system_clock::time_point time) {
  using std::chrono::nanoseconds;
  const int64_t since_epoch =
      std::chrono::duration_cast<nanoseconds>(time.time_since_epoch()).count();
  int64_t seconds = since_epoch / 1'000'000'000;
  int64_t fraction = since_epoch % 1'000'000'000;
  // Division rounds toward zero, so a moment before 1970 can leave a negative fraction. At -0.25
  // s, seconds 0 and fraction -250000000 become -1 and 750000000.
  if (fraction < 0) {
    fraction += 1'000'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);

  char buf[64];
  size_t len = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string text(buf, len);
  if (fraction != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(fraction));
    // Trimming stops at a non-zero digit because fraction is not zero here: .250000000 becomes
    // .25.
    std::string digits(buf);
    while (digits.back() == '0') digits.pop_back();
    text += digits;
  }
  const long offset_minutes = local.tm_gmtoff / 60;
  if (offset_minutes == 0) {
    text += 'Z';
  } else {
    // The sign is printed apart so that hours and minutes both stay positive: -210 minutes gives
    // -03:30.
    const long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    text += buf;
  }
  return text;
}

std::string FormatRecord(const Record& record, bool add_source) {
  std::string line;
  line.reserve(128 + record.message.size());
  line += "{\"time\":";
  AppendJSONString(line, FormatTime(record.time));
  line += ",\"level\":";
  AppendJSONString(line, LevelText(record.level));
  if (add_source) {
    line += ",\"source\":{\"function\":";
    AppendJSONString(line, record.source.function_name());
    line += ",\"file\":";
    AppendJSONString(line, record.source.file_name());
    line += ",\"line\":";
    line += std::to_string(record.source.line());
    line += '}';
  }
  line += ",\"msg\":";
  AppendJSONString(line, record.message);
  // Attributes keep their order, and a repeated key is written again.
  for (const Attr& attr : record.attrs) {
    line += ',';
    AppendJSONString(line, attr.key);
    line += ':';
    AppendJSONValue(line, attr.value);
  }
  line += "}\n";
  return line;
}

}  // namespace logger
