// The table `article_source`: the Markdown source of each article written in
// Markdown. Statements join the transaction of the caller's context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/ports/admin.h"
#include "internal/repositories/db.h"

namespace repositories {

class ArticleSourceRepository final : public admin::ArticleSourceRepository {
 public:
  explicit ArticleSourceRepository(std::shared_ptr<const DB> db);

  errors::Result<std::optional<std::string>> Get(const context::Context& ctx,
                                                 std::uint64_t article_id) const override;
  // One upsert on the article id.
  errors::Status Save(const context::Context& ctx, std::uint64_t article_id,
                      std::string_view markdown) const override;
  errors::Status Delete(const context::Context& ctx, std::uint64_t article_id) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<ArticleSourceRepository> InitArticleSourceRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
