// Reads and writes the table `article`: whole articles and the previews of
// the public lists. Statements join the transaction of the caller's context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/article.h"
#include "internal/ports/admin.h"
#include "internal/ports/public.h"
#include "internal/ports/schedule.h"
#include "internal/repositories/db.h"

namespace repositories {

class ArticleRepository final : public handler::ArticleRepository,
                                public handler::FeedRepository,
                                public handler::FeedItemRepository,
                                public handler::ArchiveRepository,
                                public admin::ArticleRepository,
                                public schedule::ArticleTimes {
 public:
  // `scheduling` says whether an active article waits for its publish time
  // before the public reads list it; without it they never wait.
  explicit ArticleRepository(std::shared_ptr<const DB> db, std::function<bool()> scheduling = {});

  // Active articles, newest first.
  errors::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) const override;
  // The first `count` of GetAllPreview's previews; the same statement, with
  // the other rows left unread.
  errors::Result<std::vector<models::ArticlePreview>> GetFirstPreviews(
      const context::Context& ctx, std::size_t count) const override;
  // Every article, newest first, viewed in the result that the listing keeps.
  errors::Result<models::ArticleListing> GetAll(const context::Context& ctx) const override;
  // Active articles that carry the tag, newest first.
  errors::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const context::Context& ctx, std::uint64_t tag_id) const override;
  // "get: sql: no rows in result set" when no article has the URL.
  errors::Result<models::Article> GetByURL(const context::Context& ctx,
                                           std::string_view url) const override;
  errors::Result<models::ArticleRevision> GetRevisionByURL(const context::Context& ctx,
                                                           std::string_view url) const override;
  // Pages of the two preview lists, each with the count of its whole list.
  errors::Result<std::uint64_t> CountPreviews(const context::Context& ctx) const override;
  errors::Result<std::vector<models::ArticlePreview>> GetPreviewPage(
      const context::Context& ctx, std::uint64_t limit, std::uint64_t offset) const override;
  errors::Result<std::uint64_t> CountPreviewsByTagID(const context::Context& ctx,
                                                     std::uint64_t tag_id) const override;
  errors::Result<std::vector<models::ArticlePreview>> GetPreviewPageByTagID(
      const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit,
      std::uint64_t offset) const override;
  errors::Result<models::Article> GetByID(const context::Context& ctx,
                                          std::uint64_t id) const override;
  // Stores every field but ID and returns the id the database chose.
  errors::Result<std::uint64_t> Add(const context::Context& ctx,
                                    const models::Article& article) const override;
  errors::Status Update(const context::Context& ctx, const models::Article& article) const override;
  errors::Status Delete(const context::Context& ctx, std::uint64_t id) const override;

  // The `limit` newest active articles, whole.
  errors::Result<std::vector<models::FeedArticle>> GetFeed(const context::Context& ctx,
                                                           std::uint64_t limit) const override;
  // The `limit` newest active articles that carry the tag, whole.
  errors::Result<std::vector<models::FeedArticle>> GetFeedByTagID(
      const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit) const override;
  // Every active article's URL and last change, newest first.
  errors::Result<std::vector<models::ArticleStamp>> GetAllStamps(
      const context::Context& ctx) const override;
  // GetFeed and GetFeedByTagID with each article's picture.
  errors::Result<std::vector<models::FeedItem>> GetFeedItems(const context::Context& ctx,
                                                             std::uint64_t limit) const override;
  errors::Result<std::vector<models::FeedItem>> GetFeedItemsByTagID(
      const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit) const override;
  // Every active article's title and address, newest first.
  errors::Result<std::vector<models::ArchiveEntry>> GetArchive(
      const context::Context& ctx) const override;
  errors::Result<std::optional<std::chrono::system_clock::time_point>> GetNextPublishTime(
      const context::Context& ctx) const override;

 private:
  // Whether the public lists leave out the articles still to come now.
  bool Scheduling() const { return scheduling_ && scheduling_(); }

  std::shared_ptr<const DB> db_;
  std::function<bool()> scheduling_;
};

std::shared_ptr<ArticleRepository> InitArticleRepository(std::shared_ptr<const DB> db,
                                                         std::function<bool()> scheduling = {});

}  // namespace repositories
