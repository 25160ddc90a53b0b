#include "internal/handlers/public/page.h"

#include "common/db/rows.h"
#include "common/logger/logger.h"
#include "common/suspend/suspend.h"
#include "common/view/escape.h"
#include "internal/handlers/public/failure_log.h"

namespace handler {

CachedPage::Page CachedPage::Rendering() const {
  const auto rendered = rendered_.load(std::memory_order_acquire);
  if (!rendered || now_() - rendered->at >= kRenderingLifetime) return nullptr;
  return rendered->page;
}

CachedPage::Page CachedPage::KeepRendering(std::string html,
                                           web::Representation::Treatment treatment) const {
  const auto last = rendered_.load(std::memory_order_acquire);
  Page page = last && last->page->Bytes() == html
                  ? last->page
                  : web::Representation::Make(std::move(html), web::kTextHtml, treatment);
  rendered_.store(std::make_shared<const Rendered>(Rendered{page, now_()}),
                  std::memory_order_release);
  return page;
}

}  // namespace handler

namespace handler::page {

void SendPublic(web::Ctx& ctx, std::shared_ptr<const web::Representation> body,
                std::string_view content_type) {
  ctx.SetRepresentation(std::move(body), content_type);
  ctx.Set("Cache-Control", kRevalidate);
}

bool SendYoungRendering(web::Ctx& ctx, const Bindings& page) {
  if (!page) return false;
  auto html = page->Rendering();
  if (!html) return false;
  SendPublic(ctx, std::move(html), web::kTextHtml);
  return true;
}

namespace {

// What a stale copy tells caches: it is past its freshness, kept to answer
// while the page cannot be built.
constexpr std::string_view kStaleCacheControl = "max-age=0, stale-if-error=86400";

errors::Result<CachedPage::Page> RenderAndSend(web::Ctx& ctx, std::string_view template_name,
                                               const CachedPage& page,
                                               web::Representation::Treatment treatment) {
  auto html = ctx.RenderToString(template_name, page.Bindings(), kLayout);
  if (!html) return std::unexpected(std::move(html.error()));
  auto rendering = page.KeepRendering(std::move(*html), treatment);
  SendPublic(ctx, rendering, web::kTextHtml);
  return rendering;
}

// A build that failed on the way to the database, not an answer such as a
// page that does not exist.
bool IsDatabaseFailure(const errors::Error& err) {
  return !errors::CodeOf(err) && !errors::Is(err, db::kErrNoRows);
}

void SendStale(web::Ctx& ctx, const StaleCopy& copy) {
  ctx.SetRepresentation(copy.page, web::kTextHtml);
  ctx.Set("Cache-Control", kStaleCacheControl);
  ctx.Set("Age", std::to_string(copy.age.count()));
}

}  // namespace

errors::Status BuildAndRender(web::Ctx& ctx, CacheService& cache, const std::string& key,
                              std::string_view template_name, Bindings page,
                              const std::function<errors::Result<view::Map>()>& build,
                              const CachedPage::Now& now) {
  if (!page) {
    auto built = cache.GetOrBuild(ctx.Context(), key, [&]() -> errors::Result<Bindings> {
      auto bindings = build();
      if (!bindings) return std::unexpected(std::move(bindings.error()));
      return std::make_shared<const CachedPage>(view::Value(std::move(*bindings)), now);
    });
    if (!built) {
      if (IsDatabaseFailure(built.error())) {
        if (auto stale = cache.Stale(key)) {
          SendStale(ctx, *stale);
          return {};
        }
      }
      return std::unexpected(std::move(built.error()));
    }
    page = std::move(*built);
  }
  // Compressed forms pay off over the hits that share them; a page the cache
  // does not keep has none, and compressing it would cost every request.
  if (!cache.KeepsPages()) {
    auto sent = RenderAndSend(ctx, template_name, *page, web::Representation::kAsIs);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return {};
  }
  // Rendering and compressing a kept page can take long: a fiber's thread
  // serves other connections meanwhile.
  errors::Result<CachedPage::Page> sent;
  suspend::Offload(ctx.Context(), [&] {
    sent = RenderAndSend(ctx, template_name, *page, web::Representation::kCompressText);
  });
  if (!sent) return std::unexpected(std::move(sent.error()));
  cache.KeepRendering(key, *page, std::move(*sent));
  return {};
}

std::string HtmlText(std::string_view text) {
  std::string html;
  view::AppendHtml(html, text);
  return html;
}

}  // namespace handler::page
