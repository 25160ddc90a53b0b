// The public pages: the main page, the tag page and the article page, each
// served from cached bindings when it was shown recently.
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
#include "internal/models/article.h"
#include "internal/models/tag.h"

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
      : bindings_(std::move(bindings)), now_(std::move(now)) {}

  const view::Value& Bindings() const { return bindings_; }
  // The last rendering while it is young enough, else null.
  std::shared_ptr<const std::string> Rendering() const;
  // Keeps `html`, rendered now, for the hits that follow; returns it.
  std::shared_ptr<const std::string> KeepRendering(std::string html) const;

 private:
  struct Rendered {
    std::string html;
    Clock::time_point at;
  };
  static std::shared_ptr<const std::string> HtmlOf(std::shared_ptr<const Rendered> rendered);
  const view::Value bindings_;
  const Now now_;
  // Swapped whole, so readers need no lock.
  mutable std::atomic<std::shared_ptr<const Rendered>> rendered_;
};

using Bindings = std::shared_ptr<const CachedPage>;

class CacheService {
 public:
  virtual ~CacheService() = default;
  virtual std::pair<Bindings, bool> Get(std::string_view key) = 0;
  virtual void Set(std::string_view key, Bindings value,
                   std::optional<std::chrono::nanoseconds> lifetime) = 0;
};

class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;
  virtual errors::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) = 0;
  virtual errors::Result<models::Article> GetByURL(const context::Context& ctx,
                                                   std::string_view url) = 0;
  virtual errors::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const context::Context& ctx, std::uint64_t tag_id) = 0;
};

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  virtual errors::Result<std::vector<models::Tag>> GetAllUsed(const context::Context& ctx) = 0;
  virtual errors::Result<models::Tag> GetByURL(const context::Context& ctx,
                                               std::string_view url) = 0;
};

web::Handler MainPageHandler(std::shared_ptr<CacheService> cache,
                             std::shared_ptr<ArticleRepository> articles);
web::Handler TagHandler(std::shared_ptr<CacheService> cache,
                        std::shared_ptr<ArticleRepository> articles,
                        std::shared_ptr<TagRepository> tags);
web::Handler ArticleHandler(std::shared_ptr<CacheService> cache,
                            std::shared_ptr<ArticleRepository> articles,
                            std::shared_ptr<TagRepository> tags);

}  // namespace handler
