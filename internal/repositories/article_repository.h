// Reads and writes the table `article`: whole articles and the previews of
// the public lists. Statements join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/article.h"
#include "internal/repositories/db.h"

namespace repositories {

class ArticleRepository {
 public:
  virtual ~ArticleRepository() = default;
  // Active articles, newest first.
  virtual errors::Result<std::vector<models::ArticlePreview>> GetAllPreview(
      const context::Context& ctx) const = 0;
  // Every article, newest first.
  virtual errors::Result<std::vector<models::Article>> GetAll(
      const context::Context& ctx) const = 0;
  // Active articles that carry the tag, newest first.
  virtual errors::Result<std::vector<models::ArticlePreview>> GetPreviewByTagID(
      const context::Context& ctx, std::uint64_t tag_id) const = 0;
  // "get: sql: no rows in result set" when no article has the URL.
  virtual errors::Result<models::Article> GetByURL(const context::Context& ctx,
                                                   std::string_view url) const = 0;
  virtual errors::Result<models::Article> GetByID(const context::Context& ctx,
                                                  std::uint64_t id) const = 0;
  // Stores every field but ID and returns the id the database chose.
  virtual errors::Result<std::uint64_t> Add(const context::Context& ctx,
                                            const models::Article& article) const = 0;
  virtual errors::Status Update(const context::Context& ctx,
                                const models::Article& article) const = 0;
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t id) const = 0;
};

std::shared_ptr<ArticleRepository> InitArticleRepository(std::shared_ptr<const DB> db);
std::shared_ptr<ArticleRepository> InitArticleRepository(std::shared_ptr<const db::DB> db);

}  // namespace repositories
