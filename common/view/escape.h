// The escapers that write printed values into the output, one per context,
// appending straight into the page buffer.
//
// HTML escaping writes & < > " ' as &amp; &lt; &gt; &#34; &#39; and NUL as
// U+FFFD; unquoted attribute values also escape white space, = and `.
#pragma once

#include <string>
#include <string_view>

#include "common/view/ast.h"
#include "common/view/value.h"

namespace view {

inline constexpr std::string_view kBlockedUrl = "#ZblockedZ";
inline constexpr std::string_view kBlockedCss = "ZblockedZ";

void AppendHtml(std::string& out, std::string_view text);
void AppendHtmlUnquoted(std::string& out, std::string_view text);

// Relative URLs and the schemes http, https and mailto.
bool IsSafeUrl(std::string_view url);
// Percent-encodes bytes a URL may not hold (keeping existing %XX), then
// escapes what is left for the attribute; `srcset` also encodes commas.
void AppendNormalizedUrl(std::string& out, std::string_view url, AttrQuote attr, bool srcset);
// Percent-encodes all but unreserved characters.
void AppendQueryEscaped(std::string& out, std::string_view text);

// A JSON string with <, >, &, U+2028 and U+2029 as \u escapes.
void AppendJsonString(std::string& out, std::string_view text);
// A value as a JSON literal: maps and records as objects in key or field
// order, times as RFC 3339 strings, non-finite doubles as null.
void AppendJson(std::string& out, const Value& value);
// Text for inside a JavaScript string literal (no quotes added); with
// `regex`, also for inside a regular expression literal, where the empty text
// is written as "(?:)".
void AppendJsStringContent(std::string& out, std::string_view text, bool regex = false);

// Letters, digits, #, ., %, -, space and comma only.
bool IsPlainCss(std::string_view text);

// Writes `value` as `escape` says.
void AppendEscaped(std::string& out, const Escape& escape, const Value& value);

}  // namespace view
