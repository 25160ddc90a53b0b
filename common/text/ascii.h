// ASCII letter case and white space, for protocol words and names that are
// compared without regard to case (headers, schemes, tags, keywords).
#pragma once

#include <string>
#include <string_view>

namespace text {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
// Without the spaces, tabs, line breaks, form feeds and vertical tabs around it.
std::string_view TrimSpace(std::string_view s);

}  // namespace text
