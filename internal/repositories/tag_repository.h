// Reads and writes the table `tag`, and reads which tags articles carry.
// Statements join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/tag.h"
#include "internal/ports/admin.h"
#include "internal/ports/public.h"
#include "internal/repositories/db.h"

namespace repositories {

class TagRepository final : public handler::TagRepository,
                            public handler::FeedTagRepository,
                            public handler::TagIndexRepository,
                            public admin::TagRepository {
 public:
  // `scheduling`: whether a tag used only by articles still to come counts
  // as unused on the public pages; without it, never.
  explicit TagRepository(std::shared_ptr<const DB> db, std::function<bool()> scheduling = {});

  // Each tag linked to at least one active article, once.
  errors::Result<std::vector<models::Tag>> GetAllUsed(const context::Context& ctx) const override;
  // The same tags by name, each with its number of active articles.
  errors::Result<std::vector<models::TagCount>> GetUsedCounts(
      const context::Context& ctx) const override;
  // "get: sql: no rows in result set" when no tag has the URL.
  errors::Result<models::Tag> GetByURL(const context::Context& ctx,
                                       std::string_view url) const override;
  errors::Result<models::Tag> GetByID(const context::Context& ctx, std::uint64_t id) const override;
  errors::Result<std::vector<models::Tag>> GetAll(const context::Context& ctx) const override;
  // The article's tags, active or not.
  errors::Result<std::vector<models::Tag>> GetByArticleID(const context::Context& ctx,
                                                          std::uint64_t article_id) const override;
  // Whether any article, active or not, carries the tag. Errors come back
  // as the client reports them.
  errors::Result<bool> IsUsed(const context::Context& ctx, std::uint64_t id) const override;
  // Stores Tag and URL; the database picks the id.
  errors::Status Add(const context::Context& ctx, const models::Tag& tag) const override;
  errors::Status Update(const context::Context& ctx, const models::Tag& tag) const override;
  errors::Status Delete(const context::Context& ctx, std::uint64_t id) const override;
  // The tags of the given articles, by name; none asked, none sent.
  errors::Result<std::vector<models::ArticleTagName>> GetNamesByArticleIDs(
      const context::Context& ctx, const std::vector<std::uint64_t>& article_ids) const override;

 private:
  std::shared_ptr<const DB> db_;
  std::function<bool()> scheduling_;
};

std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<const DB> db,
                                                 std::function<bool()> scheduling = {});

}  // namespace repositories
