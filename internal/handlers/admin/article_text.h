// How an article's text is written, and the HTML it stands for: the editor
// posts Markdown or HTML, the pages show HTML.
#pragma once

#include <string>
#include <string_view>

namespace admin::detail {

inline constexpr std::string_view kMarkdownFormat = "markdown";
inline constexpr std::string_view kHTMLFormat = "html";

// A Markdown text converted to HTML; any other text as it is. A text that
// is not valid UTF-8 or holds a NUL is left as it is too, so that the form's
// rules refuse it rather than the converter mending it.
std::string ArticleHTML(std::string_view text, std::string_view format);

}  // namespace admin::detail
