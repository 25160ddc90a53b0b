#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/article_text.h"
#include "internal/handlers/admin/common.h"
#include "internal/models/forms.h"

namespace admin {

web::Handler PreviewHandler() {
  return [](web::Ctx& ctx) -> errors::Status {
    models::PreviewForm form;
    if (auto read = detail::ReadForm(ctx, form); !read) return read;
    // The editor shows the fragment in a sandboxed frame; opened on its own,
    // the answer is a sandboxed document that loads and runs nothing.
    ctx.Set("Content-Security-Policy", "sandbox; default-src 'none'");
    ctx.Set("Cache-Control", "no-store");
    ctx.SetBody(detail::ArticleHTML(form.Text, form.Format), web::kTextHtml);
    return {};
  };
}

}  // namespace admin
