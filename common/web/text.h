// Small text helpers shared by the framework: ASCII case folding and
// percent-decoding as URLs and forms need them.
#pragma once

#include <string>
#include <string_view>

namespace web {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
std::string ToLowerAscii(std::string_view s);
std::string_view TrimSpace(std::string_view s);
// A byte that may stand in an HTTP token (a header or cookie name).
bool IsTokenChar(unsigned char c);

// Appends the percent-decoded `in` to `out`; with `plus_as_space` a '+'
// becomes a space (form encoding). A '%' not followed by two hex digits is
// kept as it is, like the surrounding text.
void AppendPercentDecoded(std::string& out, std::string_view in, bool plus_as_space);
std::string PercentDecode(std::string_view in, bool plus_as_space = false);

}  // namespace web
