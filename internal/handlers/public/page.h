// What the three public pages share: the cache-or-build pattern.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/handlers/public/failure_log.h"
#include "internal/handlers/public/handler.h"

namespace handler::page {

// The layout every public page is rendered in.
inline constexpr std::string_view kLayout = "_layout";

// What public pages, feeds, the sitemap and robots.txt tell caches: keep
// the answer, but ask each time whether it is still current (cheap: its
// entity tag answers).
inline constexpr std::string_view kRevalidate = "public, no-cache";

// Sends `body` as a public answer that caches revalidate.
void SendPublic(web::Ctx& ctx, std::shared_ptr<const web::Representation> body,
                std::string_view content_type);

// Sends the rendering kept with `page` when it is young enough; true when sent.
bool SendYoungRendering(web::Ctx& ctx, const Bindings& page);

// The rest of ServeCached, off the IO thread: builds and stores the bindings
// when `page` is empty (a new page reads `now`), then renders them and keeps
// the rendering (and tells the cache of it, for its stale copies).
errors::Status BuildAndRender(web::Ctx& ctx, CacheService& cache, const std::string& key,
                              std::string_view template_name, Bindings page,
                              const std::function<errors::Result<view::Map>()>& build,
                              const CachedPage::Now& now);

// Renders the cached bindings under `key`, or builds them, stores them with
// the cache's default lifetime and renders them; concurrent misses of one key
// share one build (CacheService::GetOrBuild). A build error is returned as it
// is (the builder logs what needs logging) and nothing is stored, unless a
// database failure finds a stale copy of the page, which is sent instead.
// On the IO thread only a hit with a young rendering is answered; anything
// else (the database, the template engine) is handed over to the fiber. A
// template, so that a hit wraps `build` in no std::function. A page built
// here tells its renderings' age by `now`.
template <class Build>
errors::Status ServeCached(web::Ctx& ctx, CacheService& cache, const std::string& key,
                           std::string_view template_name, Build&& build,
                           const CachedPage::Now& now = CachedPage::Clock::now) {
  Bindings page = cache.Get(key).first;  // absent, expired or of another type: empty
  if (SendYoungRendering(ctx, page)) return {};
  if (ctx.OnIoThread()) return ctx.HandOver();
  return BuildAndRender(ctx, cache, key, template_name, std::move(page), build, now);
}

// An author's text escaped for HTML text, for the translations whose own
// markup the templates print unescaped (the page titles' line break).
std::string HtmlText(std::string_view text);

}  // namespace handler::page
