// Searches the articles' stored search vectors (see the search migration)
// and the trigrams of their titles.
#pragma once

#include <memory>

#include "internal/ports/search.h"
#include "internal/repositories/db.h"

namespace repositories {

class SearchRepository final : public handler::SearchRepository {
 public:
  explicit SearchRepository(std::shared_ptr<const DB> db);

  errors::Result<std::uint64_t> CountMatches(const context::Context& ctx,
                                             const handler::SearchQuery& query) const override;
  errors::Result<std::vector<models::SearchHit>> Search(const context::Context& ctx,
                                                        const handler::SearchQuery& query,
                                                        std::uint64_t limit,
                                                        std::uint64_t offset) const override;
  errors::Result<std::vector<models::ArticlePreview>> SimilarTitles(
      const context::Context& ctx, const handler::SearchQuery& query,
      std::uint64_t limit) const override;
  errors::Result<std::vector<models::ArticlePreview>> Related(const context::Context& ctx,
                                                              std::uint64_t id, std::uint64_t limit,
                                                              bool published_only) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<SearchRepository> InitSearchRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
