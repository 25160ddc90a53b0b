#include "internal/handlers/admin/article_text.h"

#include "common/markdown/markdown.h"
#include "common/text/utf8.h"

namespace admin::detail {

std::string ArticleHTML(std::string_view text, std::string_view format) {
  const bool convertible =
      format == kMarkdownFormat && text::IsValidUtf8(text) && !text.contains('\0');
  return convertible ? markdown::ToHTML(text) : std::string(text);
}

}  // namespace admin::detail
