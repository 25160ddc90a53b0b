// Source code to HTML for reading: each token of a known language wrapped in
// a span whose class names its kind ("hl-keyword", "hl-string", …), the same
// names for every language, so one stylesheet colours them all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace highlight {

// The code as escaped HTML with spans, or nothing when `language` (a fence's
// info word such as "cpp", "C++", "py" or "python", any case) names no
// language the highlighter knows. Invalid UTF-8 is refused too.
std::optional<std::string> ToHTML(std::string_view language, std::string_view code);

}  // namespace highlight
