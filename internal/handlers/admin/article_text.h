// How an article's text is written, and the HTML it stands for: the editor
// posts Markdown or HTML, the pages show HTML.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "internal/i18n/i18n.h"
#include "internal/ports/admin.h"

namespace admin::detail {

inline constexpr std::string_view kMarkdownFormat = "markdown";
inline constexpr std::string_view kHTMLFormat = "html";

// A Markdown text converted to HTML by `markdown`; any other text as it is.
// A text that is not valid UTF-8 or holds a NUL is left as it is too, so
// that the form's rules refuse it rather than the converter mending it. A
// conversion refused (too large, too busy) is the error.
errors::Result<std::string> ArticleHTML(const MarkdownService& markdown, std::string_view text,
                                        std::string_view format);

// The author's words for a refused conversion; empty for any other error.
std::string ConversionRefusal(const i18n::Lang& lang, const MarkdownService& markdown,
                              const errors::Error& err);

}  // namespace admin::detail
