#include "internal/repositories/search_repository.h"

#include <string>

#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {
namespace {

// The matching articles: $1 the dictionary, $2 the reader's words.
constexpr std::string_view kMatches =
    " FROM article a, websearch_to_tsquery($1::regconfig, $2) q"
    " WHERE a.is_active = true AND a.search_vector @@ q";
constexpr std::string_view kPublished = " AND a.publish_time <= now()";

// The text as the stored vector reads it (markup gone, its start only),
// without the excerpt's markers ($3), marked around the words found ($4:
// the excerpt's options). PostgreSQL computes it for the page's rows only,
// after the sort and the limit.
constexpr std::string_view kHitColumns =
    "SELECT a.id, a.url, a.title, a.publish_time, a.preview_text, a.image,"
    " ts_headline($1::regconfig, translate(left(regexp_replace(a.text, '<[^>]*>', ' ', 'g'),"
    " 200000), $3, ''), q, $4) AS headline";
// A word of the title first (the vector's weight A), then by cover density.
constexpr std::string_view kHitOrder =
    " ORDER BY ts_filter(a.search_vector, '{a}') @@ q DESC, ts_rank_cd(a.search_vector, q) DESC,"
    " a.publish_time DESC, a.id DESC LIMIT $5 OFFSET $6";

// `<%`: some stretch of the title is spelt like the words (pg_trgm's
// word_similarity_threshold, 0.6).
constexpr std::string_view kSimilarTitles =
    "SELECT id, url, title, publish_time, preview_text, image FROM article"
    " WHERE is_active = true AND $1 <% title";
constexpr std::string_view kSimilarOrder =
    " ORDER BY word_similarity($1, title) DESC, publish_time DESC, id DESC LIMIT $2";

// The candidates come from two indexes (the article's tags' links, the GIN
// index of the vectors for any word of its title), so only they are ranked.
// The title's words are the vector's own lexemes, quoted so that they are
// not stemmed again.
constexpr std::string_view kRelated =
    "WITH src AS (SELECT id, (SELECT coalesce(string_agg(quote_literal(l), ' | '), '') FROM "
    "unnest(tsvector_to_array(ts_filter(search_vector, '{a}'))) l)::tsquery AS q FROM article "
    "WHERE id = $1), cand AS (SELECT at.article_id AS id, count(*) AS shared FROM article_tag at "
    "WHERE at.tag_id IN (SELECT tag_id FROM article_tag WHERE article_id = $1) GROUP BY "
    "at.article_id UNION ALL SELECT a.id, 0 FROM article a, src WHERE a.search_vector @@ src.q) "
    "SELECT a.id, a.url, a.title, a.publish_time, a.preview_text, a.image FROM (SELECT id, "
    "max(shared) AS shared FROM cand GROUP BY id) c JOIN article a ON a.id = c.id, src WHERE "
    "a.is_active = true AND a.id <> $1 ORDER BY c.shared DESC, ts_rank_cd(a.search_vector, src.q) "
    "DESC, a.publish_time DESC, a.id DESC LIMIT $2";

std::string HeadlineOptions() {
  return "StartSel=\"" + std::string(models::kSearchMarkStart) + "\", StopSel=\"" +
         std::string(models::kSearchMarkEnd) +
         "\", MinWords=15, MaxWords=35, MaxFragments=2, FragmentDelimiter=\" … \"";
}

std::string WithFilter(std::string statement, const handler::SearchQuery& query) {
  if (query.published_only) statement += kPublished;
  return statement;
}

}  // namespace

SearchRepository::SearchRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Result<std::uint64_t> SearchRepository::CountMatches(
    const context::Context& ctx, const handler::SearchQuery& query) const {
  const Statement statement{WithFilter("SELECT count(*)" + std::string(kMatches), query),
                            db::MakeArgs(query.config, query.text)};
  return internal::Count(*db_, ctx, statement);
}

errors::Result<std::vector<models::SearchHit>> SearchRepository::Search(
    const context::Context& ctx, const handler::SearchQuery& query, std::uint64_t limit,
    std::uint64_t offset) const {
  const std::string markers =
      std::string(models::kSearchMarkStart) + std::string(models::kSearchMarkEnd);
  const Statement statement{
      WithFilter(std::string(kHitColumns) + std::string(kMatches), query) + std::string(kHitOrder),
      db::MakeArgs(query.config, query.text, markers, HeadlineOptions(), limit, offset)};
  return internal::SelectList<models::SearchHit>(*db_, ctx, statement);
}

errors::Result<std::vector<models::ArticlePreview>> SearchRepository::SimilarTitles(
    const context::Context& ctx, const handler::SearchQuery& query, std::uint64_t limit) const {
  std::string text(kSimilarTitles);
  if (query.published_only) text += " AND publish_time <= now()";
  text += kSimilarOrder;
  const Statement statement{std::move(text), db::MakeArgs(query.text, limit)};
  return internal::SelectList<models::ArticlePreview>(*db_, ctx, statement);
}

errors::Result<std::vector<models::ArticlePreview>> SearchRepository::Related(
    const context::Context& ctx, std::uint64_t id, std::uint64_t limit, bool published_only) const {
  std::string text(kRelated);
  if (published_only) text.insert(text.rfind(" ORDER BY "), " AND a.publish_time <= now()");
  const Statement statement{std::move(text), db::MakeArgs(id, limit)};
  return internal::SelectList<models::ArticlePreview>(*db_, ctx, statement);
}

std::shared_ptr<SearchRepository> InitSearchRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<SearchRepository>(std::move(db));
}

}  // namespace repositories
