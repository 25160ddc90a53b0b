// Writes the link table `article_tag`: the tags of one article. Statements
// join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/ports/admin.h"
#include "internal/repositories/db.h"

namespace repositories {

class ArticleTagRepository final : public admin::ArticleTagRepository {
 public:
  explicit ArticleTagRepository(std::shared_ptr<const DB> db);

  // One link per tag id, in the list's order; an empty list sends nothing.
  errors::Status Add(const context::Context& ctx, std::uint64_t article_id,
                     const std::vector<std::uint64_t>& tag_ids) const override;
  // Removes the links to these tags; an empty list sends nothing.
  errors::Status Delete(const context::Context& ctx, std::uint64_t article_id,
                        const std::vector<std::uint64_t>& tag_ids) const override;
  errors::Status DeleteByArticleID(const context::Context& ctx,
                                   std::uint64_t article_id) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<ArticleTagRepository> InitArticleTagRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
