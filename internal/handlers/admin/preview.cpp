#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/article_text.h"
#include "internal/handlers/admin/common.h"
#include "internal/i18n/i18n.h"
#include "internal/models/forms.h"

namespace admin {

web::Handler PreviewHandler(std::shared_ptr<const MarkdownService> markdown) {
  return [markdown = std::move(markdown)](web::Ctx& ctx) -> errors::Status {
    models::PreviewForm form;
    if (auto read = detail::ReadForm(ctx, form); !read) return read;
    auto html = detail::ArticleHTML(*markdown, form.Text, form.Format);
    // The editor shows the fragment in a sandboxed frame; opened on its own,
    // the answer is a sandboxed document that loads and runs nothing.
    ctx.Set("Content-Security-Policy", "sandbox; default-src 'none'");
    ctx.Set("Cache-Control", "no-store");
    if (!html) {
      ctx.Status(errors::Is(html.error(), kErrSourceTooLarge) ? 413 : 503);
      if (ctx.StatusCode() == 503) ctx.Set("Retry-After", "1");
      ctx.SetBody(detail::ConversionRefusal(i18n::Language(ctx), *markdown, html.error()),
                  web::kTextPlain);
      return {};
    }
    ctx.SetBody(std::move(*html), web::kTextHtml);
    return {};
  };
}

}  // namespace admin
