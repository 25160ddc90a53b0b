// Small text helpers shared by the framework: ASCII case folding (the
// shared ones, under the framework's names), percent-decoding as URLs and
// forms need them, and response header lines.
#pragma once

#include <string>
#include <string_view>

#include "common/text/ascii.h"

namespace web {

using text::AsciiLower;
using text::EqualsIgnoreCase;
using text::StartsWithIgnoreCase;
using text::ToLowerAscii;
using text::TrimSpace;
// A byte that may stand in an HTTP token (a header or cookie name).
bool IsTokenChar(unsigned char c);
// A non-empty run of token bytes.
bool IsValidHeaderName(std::string_view name);
// Appends `value` with CR, LF and NUL as spaces: a line break in a value
// would start a header of the client's choosing.
void AppendHeaderValue(std::string& out, std::string_view value);

// Calls `fn(line_start, line_end, value)` for each line of `lines` ("Name:
// value\r\n" each) named `name` in any letter case; stops when fn returns
// true.
template <class Fn>
void ForEachHeaderLine(std::string_view lines, std::string_view name, Fn fn) {
  size_t pos = 0;
  while (pos < lines.size()) {
    const size_t end = lines.find("\r\n", pos);
    const std::string_view line = lines.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon == name.size() && EqualsIgnoreCase(line.substr(0, colon), name)) {
      if (fn(pos, end + 2, line.substr(colon + 2))) return;
    }
    pos = end + 2;
  }
}

// Appends the percent-decoded `in` to `out`; with `plus_as_space` a '+'
// becomes a space (form encoding). A '%' not followed by two hex digits is
// kept as it is, like the surrounding text.
void AppendPercentDecoded(std::string& out, std::string_view in, bool plus_as_space);
std::string PercentDecode(std::string_view in, bool plus_as_space = false);

}  // namespace web
