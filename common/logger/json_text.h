// JSON text helpers for log records: escaping that always yields valid JSON
// and the re-indentation used for mailed records.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace logger {

// Appends `text` as a JSON string; bytes that are not valid UTF-8 become
// U+FFFD, so a record stays readable by strict JSON readers.
void AppendJSONString(std::string& out, std::string_view text);

// Appends `value` as compact JSON, strings escaped as above.
void AppendJSONValue(std::string& out, const boost::json::value& value);

// Re-indents a JSON text: one member or element per line, four spaces per
// nesting level, ": " after a name; blanks after the value are kept as
// they were. Fails when `text` is not one JSON value.
errors::Result<std::string> Indent(std::string_view text);

}  // namespace logger
