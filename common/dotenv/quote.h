// Double-quoted rendering of a text for error messages, so that blanks,
// control characters and broken UTF-8 in a quoted value stay visible.
#pragma once

#include <string>
#include <string_view>

namespace dotenv {

// `"` + text + `"` with `"` and `\` escaped, \n \r \t as escapes, other
// control bytes and bytes that are not valid UTF-8 as \xNN.
std::string Quote(std::string_view text);

}  // namespace dotenv
