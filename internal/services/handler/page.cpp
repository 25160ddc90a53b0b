#include "internal/services/handler/page.h"

#include "common/logger/logger.h"

namespace handler {

std::shared_ptr<const std::string> CachedPage::Rendering(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (!html_ || now - rendered_at_ >= kRenderingLifetime) return nullptr;
  return html_;
}

void CachedPage::KeepRendering(std::shared_ptr<const std::string> html,
                               Clock::time_point now) const {
  std::lock_guard lock(mu_);
  html_ = std::move(html);
  rendered_at_ = now;
}

}  // namespace handler

namespace handler::page {

constexpr std::string_view kLayout = "_layout";

errors::Status ServeCached(web::Ctx& ctx, CacheService& cache, const std::string& key,
                           std::string_view template_name,
                           const std::function<errors::Result<view::Map>()>& build) {
  auto [page, found] = cache.Get(key);
  const auto now = CachedPage::Clock::now();
  if (found && page) {
    if (auto html = page->Rendering(now)) {
      ctx.SetSharedBody(std::move(html), web::kTextHtml);
      return {};
    }
  } else {
    page = nullptr;
  }
  if (ctx.OnIoThread()) return ctx.MoveToPool();
  if (!page) {
    auto bindings = build();
    if (!bindings) return std::unexpected(std::move(bindings.error()));
    page = std::make_shared<const CachedPage>(view::Value(std::move(*bindings)));
    cache.Set(key, page, std::nullopt);
  }
  auto html = ctx.RenderToString(template_name, page->Bindings(), kLayout);
  if (!html) return std::unexpected(std::move(html.error()));
  auto shared = std::make_shared<const std::string>(std::move(*html));
  page->KeepRendering(shared, now);
  ctx.SetSharedBody(std::move(shared), web::kTextHtml);
  return {};
}

errors::Error LogFailure(const web::Ctx& ctx, errors::Error err) {
  logger::Error(ctx.Context(), err.Message());
  return err;
}

}  // namespace handler::page
