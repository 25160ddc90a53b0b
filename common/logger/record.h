// The text of one log record: a JSON object on one line with "time",
// "level", optionally "source", "msg" and then the attributes.
#pragma once

#include <chrono>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#include "common/logger/attr.h"
#include "common/logger/level.h"

namespace logger {

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = kInfo;
  std::string_view message;
  std::source_location source;
  std::span<const Attr> attrs;
};

// RFC 3339 in the local zone, with as many fraction digits as the moment
// needs (none for a whole second, at most nine): 2024-05-01T10:00:00.25+03:00,
// or Z for a zero offset.
std::string FormatTime(std::chrono::system_clock::time_point time);

// The record's line, ended by a line feed. With `add_source` it carries
// "source" with the "function", "file" and "line" of `record.source`.
std::string FormatRecord(const Record& record, bool add_source);

}  // namespace logger
