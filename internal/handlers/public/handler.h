// The public pages: the main page, the tag page, the article page and the
// author's pages, each served from cached bindings when it was shown recently.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "common/view/value.h"
#include "common/web/ctx.h"
#include "internal/ports/public.h"
#include "internal/ports/search.h"
#include "internal/ports/site.h"

namespace handler {

// A page's bindings as the cache holds them, shared read-only by every
// request that hits them, with the page last rendered from them: hits within
// kRenderingLifetime send those bytes instead of rendering again. The layout
// shows the clock's year, so a rendering is not kept for ever.
class CachedPage {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr Clock::duration kRenderingLifetime = std::chrono::seconds(1);

  // `now` tells the renderings' age; tests pass their own clock.
  explicit CachedPage(view::Value bindings, Now now = Clock::now)
      : bindings_(std::move(bindings)), now_(std::move(now)), built_at_(now_()) {}

  using Page = std::shared_ptr<const web::Representation>;

  const view::Value& Bindings() const { return bindings_; }
  // When the bindings were built, by `now`.
  Clock::time_point BuiltAt() const { return built_at_; }
  // The last rendering while it is young enough, else null.
  Page Rendering() const;
  // Keeps `html`, rendered now, for the hits that follow, with its entity
  // tag and compressed forms; returns it. A rendering the same as the last
  // one keeps the last one's, so those are made once per version of the page.
  // kAsIs skips the compressed forms, for a page that serves one request.
  Page KeepRendering(std::string html, web::Representation::Treatment treatment =
                                           web::Representation::kCompressText) const;

 private:
  struct Rendered {
    Page page;
    Clock::time_point at;
  };
  const view::Value bindings_;
  const Now now_;
  const Clock::time_point built_at_;
  // Swapped whole, so readers need no lock.
  mutable std::atomic<std::shared_ptr<const Rendered>> rendered_;
};

// What the public pages take from the settings.
struct PageOptions {
  // SITE_URL as an origin ("https://blog.example"); empty: the pages carry
  // no absolute address.
  std::string site_url;
  // Previews per page of the main and tag pages (PAGE_SIZE); 0: one page
  // of all, by the lists' own statements.
  std::uint64_t page_size = 0;
  // The site's choices; null: none made.
  std::shared_ptr<const SiteSettings> site;
  // The related articles' read, for the site's choice; null: never shown.
  std::shared_ptr<const SearchRepository> related = nullptr;
};

web::Handler MainPageHandler(std::shared_ptr<CacheService> cache,
                             std::shared_ptr<const ArticleRepository> articles,
                             PageOptions options = {});
web::Handler TagHandler(std::shared_ptr<CacheService> cache,
                        std::shared_ptr<const ArticleRepository> articles,
                        std::shared_ptr<const TagRepository> tags, PageOptions options = {});
// With a site address the article is read with its last change, for the
// structured data.
web::Handler ArticleHandler(std::shared_ptr<CacheService> cache,
                            std::shared_ptr<const ArticleRepository> articles,
                            std::shared_ptr<const TagRepository> tags, PageOptions options = {});
// An author's active page at its top-level address (route parameter
// "page"), cached like an article page; a draft is not found.
web::Handler PageHandler(std::shared_ptr<CacheService> cache,
                         std::shared_ptr<const PageRepository> pages, PageOptions options = {});
// Every active article by year and month, newest first, with the counts;
// cached like the lists and dropped with the sitemap.
web::Handler ArchiveHandler(std::shared_ptr<CacheService> cache,
                            std::shared_ptr<const ArchiveRepository> articles,
                            PageOptions options = {});
// Every tag in use, by name, with its number of articles.
web::Handler TagIndexHandler(std::shared_ptr<CacheService> cache,
                             std::shared_ptr<const TagIndexRepository> tags,
                             PageOptions options = {});
// The article page of any article by id, published or not, with a draft
// banner and a request to search engines to leave it alone; never cached.
web::Handler ArticlePreviewHandler(std::shared_ptr<const ArticleRepository> articles,
                                   std::shared_ptr<const TagRepository> tags,
                                   std::shared_ptr<const SiteSettings> site = nullptr);

}  // namespace handler
