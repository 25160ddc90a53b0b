#include "internal/handlers/admin/article_text.h"

#include "common/text/utf8.h"

namespace admin::detail {

errors::Result<std::string> ArticleHTML(const MarkdownService& markdown, std::string_view text,
                                        std::string_view format) {
  const bool convertible =
      format == kMarkdownFormat && text::IsValidUtf8(text) && !text.contains('\0');
  if (!convertible) return std::string(text);
  return markdown.ToHTML(text);
}

std::string ConversionRefusal(const i18n::Lang& lang, const MarkdownService& markdown,
                              const errors::Error& err) {
  if (errors::Is(err, kErrSourceTooLarge)) {
    return i18n::T(lang, "err_markdown_too_large",
                   std::to_string(markdown.MaxSourceBytes() / 1024));
  }
  if (errors::Is(err, kErrConversionBusy)) return i18n::T(lang, "err_markdown_busy");
  return {};
}

}  // namespace admin::detail
