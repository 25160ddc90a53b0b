// The services the public pages use, each narrowed to the operations they
// call: the page cache and the article and tag reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "common/web/representation.h"
#include "internal/models/article.h"
#include "internal/models/page.h"
#include "internal/models/tag.h"

namespace handler {

class CachedPage;
using Bindings = std::shared_ptr<const CachedPage>;

// A page's last rendering kept past its entry, for when building it fails.
struct StaleCopy {
  std::shared_ptr<const web::Representation> page;
  std::chrono::seconds age;  // since its bindings were built
};

class CacheService {
 public:
  using Builder = std::function<errors::Result<Bindings>()>;

  virtual ~CacheService() = default;
  virtual std::pair<Bindings, bool> Get(std::string_view key) = 0;
  virtual void Set(std::string_view key, Bindings value,
                   std::optional<std::chrono::nanoseconds> lifetime) = 0;
  // Whether pages stored with the default lifetime are found again; when
  // not, every request builds its own page.
  virtual bool KeepsPages() const { return true; }
  // The page under `key`, or else the one `build` makes, stored with the
  // default lifetime; a failed build stores nothing. This plain form builds
  // for every caller.
  virtual errors::Result<Bindings> GetOrBuild(const context::Context& ctx, std::string_view key,
                                              const Builder& build) {
    (void)ctx;
    if (Bindings page = Get(key).first) return page;
    auto built = build();
    if (built && *built) Set(key, *built, std::nullopt);
    return built;
  }
  // Told of each rendering sent of a page built under `key`.
  virtual void KeepRendering(std::string_view key, const CachedPage& page,
                             std::shared_ptr<const web::Representation> rendering) {
    (void)key, (void)page, (void)rendering;
  }
  // The last rendering of a page under `key` that left the cache lately.
  virtual std::optional<StaleCopy> Stale(std::string_view key) {
    (void)key;
    return std::nullopt;
  }
};

class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;
  virtual errors::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) const = 0;
  // GetAllPreview's statement, of whose rows only the first `count` are
  // read into records.
  virtual errors::Result<std::vector<models::ArticlePreview>> GetFirstPreviews(
      const context::Context& ctx, std::size_t count) const = 0;
  virtual errors::Result<models::Article> GetByURL(const context::Context& ctx,
                                                   std::string_view url) const = 0;
  // For pages of PAGE_SIZE previews: how many GetAllPreview lists, and
  // `limit` of them after the first `offset`, in its order (ties broken by
  // id, so that no preview shows on two pages).
  virtual errors::Result<std::uint64_t> CountPreviews(const context::Context& ctx) const = 0;
  virtual errors::Result<std::vector<models::ArticlePreview>> GetPreviewPage(
      const context::Context& ctx, std::uint64_t limit, std::uint64_t offset) const = 0;
  // The same for GetPreviewByTagID.
  virtual errors::Result<std::uint64_t> CountPreviewsByTagID(const context::Context& ctx,
                                                             std::uint64_t tag_id) const = 0;
  virtual errors::Result<std::vector<models::ArticlePreview>> GetPreviewPageByTagID(
      const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit,
      std::uint64_t offset) const = 0;
  // GetByURL's statement that also reads the article's last change.
  virtual errors::Result<models::ArticleRevision> GetRevisionByURL(const context::Context& ctx,
                                                                   std::string_view url) const = 0;
  virtual errors::Result<models::Article> GetByID(const context::Context& ctx,
                                                  std::uint64_t id) const = 0;
  virtual errors::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const context::Context& ctx, std::uint64_t tag_id) const = 0;
};

class TagRepository {
 public:
  virtual ~TagRepository() = default;
  virtual errors::Result<std::vector<models::Tag>> GetAllUsed(
      const context::Context& ctx) const = 0;
  virtual errors::Result<models::Tag> GetByURL(const context::Context& ctx,
                                               std::string_view url) const = 0;
};

// What the feeds and the sitemap read: active articles only, newest first.
class FeedRepository {
 public:
  virtual ~FeedRepository() = default;
  virtual errors::Result<std::vector<models::FeedArticle>> GetFeed(const context::Context& ctx,
                                                                   std::uint64_t limit) const = 0;
  virtual errors::Result<std::vector<models::FeedArticle>> GetFeedByTagID(
      const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit) const = 0;
  virtual errors::Result<std::vector<models::ArticleStamp>> GetAllStamps(
      const context::Context& ctx) const = 0;
};

// The feeds that carry each article's picture: FeedRepository's lists with
// the image column.
class FeedItemRepository {
 public:
  virtual ~FeedItemRepository() = default;
  virtual errors::Result<std::vector<models::FeedItem>> GetFeedItems(const context::Context& ctx,
                                                                     std::uint64_t limit) const = 0;
  virtual errors::Result<std::vector<models::FeedItem>> GetFeedItemsByTagID(
      const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit) const = 0;
};

// The archive: every active article, newest first.
class ArchiveRepository {
 public:
  virtual ~ArchiveRepository() = default;
  virtual errors::Result<std::vector<models::ArchiveEntry>> GetArchive(
      const context::Context& ctx) const = 0;
};

// The tag index: every tag in use, by name, with its number of active
// articles.
class TagIndexRepository {
 public:
  virtual ~TagIndexRepository() = default;
  virtual errors::Result<std::vector<models::TagCount>> GetUsedCounts(
      const context::Context& ctx) const = 0;
};

// The tags of a list of articles, for the feeds' categories.
class FeedTagRepository {
 public:
  virtual ~FeedTagRepository() = default;
  virtual errors::Result<std::vector<models::ArticleTagName>> GetNamesByArticleIDs(
      const context::Context& ctx, const std::vector<std::uint64_t>& article_ids) const = 0;
};

// The author's pages as the public side reads them.
class PageRepository {
 public:
  virtual ~PageRepository() = default;
  // Active or not; the caller tests IsActive. A missing row is the no-rows
  // error, wrapped.
  virtual errors::Result<models::Page> GetByURL(const context::Context& ctx,
                                                std::string_view url) const = 0;
};

// The addresses of the active pages, kept in memory, so that an address that
// names no page costs no statement, and the sitemap lists pages without one.
class PageDirectory {
 public:
  virtual ~PageDirectory() = default;
  virtual bool Has(std::string_view url) const = 0;
  // In address order.
  virtual std::shared_ptr<const std::vector<models::PageStamp>> Stamps() const = 0;
};

}  // namespace handler
