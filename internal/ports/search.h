// What the search page reads: the articles a reader's query finds, and the
// titles it nearly spells when it finds none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/article.h"
#include "internal/models/search.h"

namespace handler {

// One query as the search page asks it.
struct SearchQuery {
  // "russian" or "english": the dictionary the stored vectors were made in.
  std::string config;
  // The reader's words, valid UTF-8 without NUL, in websearch syntax.
  std::string text;
  // Leaves out the articles whose publish time has not come yet; for the
  // site's scheduling choice, which shows an article from its time on.
  bool published_only = false;
};

class SearchRepository {
 public:
  virtual ~SearchRepository() = default;
  // How many active articles the query finds.
  virtual errors::Result<std::uint64_t> CountMatches(const context::Context& ctx,
                                                     const SearchQuery& query) const = 0;
  // `limit` of them after the first `offset`: a match in the title first,
  // then by rank, then newest first.
  virtual errors::Result<std::vector<models::SearchHit>> Search(const context::Context& ctx,
                                                                const SearchQuery& query,
                                                                std::uint64_t limit,
                                                                std::uint64_t offset) const = 0;
  // Up to `limit` active articles whose title holds a word spelt like one
  // of the query's, the closest first.
  virtual errors::Result<std::vector<models::ArticlePreview>> SimilarTitles(
      const context::Context& ctx, const SearchQuery& query, std::uint64_t limit) const = 0;
  // Up to `limit` other active articles like article `id`: those sharing
  // the most tags first, then those whose vectors rank highest for the words
  // of its title, then newest first. `published_only`: none whose publish
  // time is still to come.
  virtual errors::Result<std::vector<models::ArticlePreview>> Related(
      const context::Context& ctx, std::uint64_t id, std::uint64_t limit,
      bool published_only) const = 0;
};

}  // namespace handler
