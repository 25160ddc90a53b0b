// Writes the link table `article_tag`: the tags of one article. Statements
// join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/repositories/db.h"

namespace repositories {

class ArticleTagRepository {
 public:
  virtual ~ArticleTagRepository() = default;
  // One link per tag id, in the list's order; an empty list sends nothing.
  virtual errors::Status Add(const context::Context& ctx, std::uint64_t article_id,
                             const std::vector<std::uint64_t>& tag_ids) const = 0;
  // Removes the links to these tags; an empty list sends nothing.
  virtual errors::Status Delete(const context::Context& ctx, std::uint64_t article_id,
                                const std::vector<std::uint64_t>& tag_ids) const = 0;
  virtual errors::Status DeleteByArticleID(const context::Context& ctx,
                                           std::uint64_t article_id) const = 0;
};

std::shared_ptr<ArticleTagRepository> InitArticleTagRepository(std::shared_ptr<const DB> db);
std::shared_ptr<ArticleTagRepository> InitArticleTagRepository(std::shared_ptr<const db::DB> db);

}  // namespace repositories
