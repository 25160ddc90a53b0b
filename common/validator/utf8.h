// The little UTF-8 text handling that rules and messages need: counting code
// points and upper-casing the first letter.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace validator {

// Code points of UTF-8 `text`; each byte of an invalid sequence counts as one.
std::size_t CountCodePoints(std::string_view text);

// `text` with its first code point in upper case. Knows the Latin (Basic,
// Latin-1, Extended-A), Greek and Cyrillic letters; others stay as they are.
std::string UpperFirst(std::string_view text);

}  // namespace validator
