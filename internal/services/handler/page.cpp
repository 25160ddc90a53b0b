#include "internal/services/handler/page.h"

#include "common/logger/logger.h"
#include "common/view/escape.h"

namespace handler {

// The page's text, sharing ownership of its rendering.
std::shared_ptr<const std::string> CachedPage::HtmlOf(std::shared_ptr<const Rendered> rendered) {
  const std::string* html = &rendered->html;
  return std::shared_ptr<const std::string>(std::move(rendered), html);
}

std::shared_ptr<const std::string> CachedPage::Rendering() const {
  auto rendered = rendered_.load(std::memory_order_acquire);
  if (!rendered || now_() - rendered->at >= kRenderingLifetime) return nullptr;
  return HtmlOf(std::move(rendered));
}

std::shared_ptr<const std::string> CachedPage::KeepRendering(std::string html) const {
  auto rendered = std::make_shared<const Rendered>(Rendered{std::move(html), now_()});
  rendered_.store(rendered, std::memory_order_release);
  return HtmlOf(std::move(rendered));
}

}  // namespace handler

namespace handler::page {

bool SendYoungRendering(web::Ctx& ctx, const Bindings& page) {
  if (!page) return false;
  auto html = page->Rendering();
  if (!html) return false;
  ctx.SetSharedBody(std::move(html), web::kTextHtml);
  return true;
}

errors::Status BuildAndRender(web::Ctx& ctx, CacheService& cache, const std::string& key,
                              std::string_view template_name, Bindings page,
                              const std::function<errors::Result<view::Map>()>& build,
                              const CachedPage::Now& now) {
  if (!page) {
    auto bindings = build();
    if (!bindings) return std::unexpected(std::move(bindings.error()));
    page = std::make_shared<const CachedPage>(view::Value(std::move(*bindings)), now);
    cache.Set(key, page, std::nullopt);
  }
  auto html = ctx.RenderToString(template_name, page->Bindings(), kLayout);
  if (!html) return std::unexpected(std::move(html.error()));
  ctx.SetSharedBody(page->KeepRendering(std::move(*html)), web::kTextHtml);
  return {};
}

std::string HtmlText(std::string_view text) {
  std::string html;
  view::AppendHtml(html, text);
  return html;
}

// Hands the error back, so a caller can log it and fail with it in one expression.
errors::Error LogFailure(const web::Ctx& ctx, errors::Error err) {
  logger::Error(ctx.Context(), err.Message());
  return err;
}

}  // namespace handler::page
