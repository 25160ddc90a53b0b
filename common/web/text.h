// Small text helpers shared by the framework: ASCII case folding (the
// shared ones, under the framework's names) and percent-decoding as URLs and
// forms need them.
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

// Appends the percent-decoded `in` to `out`; with `plus_as_space` a '+'
// becomes a space (form encoding). A '%' not followed by two hex digits is
// kept as it is, like the surrounding text.
void AppendPercentDecoded(std::string& out, std::string_view in, bool plus_as_space);
std::string PercentDecode(std::string_view in, bool plus_as_space = false);

}  // namespace web
