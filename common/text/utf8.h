// UTF-8 decoding and encoding shared by the packages that inspect or quote
// text byte by byte.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

struct CodePoint {
  char32_t value;
  std::size_t size;  // bytes of its encoding
};

// The code point at the start of `s`; nothing when `s` is empty or the
// sequence there is invalid (truncated, overlong, a surrogate or past U+10FFFF).
std::optional<CodePoint> DecodeUtf8(std::string_view s);

// Bytes of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t Utf8SequenceLength(std::string_view s);

// Whether all of `s` is valid UTF-8 (see DecodeUtf8); true for "".
bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 encoding of `cp`, which must be at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace text
