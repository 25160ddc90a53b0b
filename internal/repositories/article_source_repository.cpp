#include "internal/repositories/article_source_repository.h"

#include "common/db/rows.h"
#include "internal/models/article.h"
#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {

namespace {

constexpr std::string_view kTable = "article_source";

}  // namespace

ArticleSourceRepository::ArticleSourceRepository(std::shared_ptr<const DB> db)
    : db_(std::move(db)) {}

errors::Result<std::optional<std::string>> ArticleSourceRepository::Get(
    const context::Context& ctx, std::uint64_t article_id) const {
  auto source =
      internal::GetOne<models::ArticleSource>(*db_, ctx,
                                              SelectQuery()
                                                  .Columns({"article_id", "markdown"})
                                                  .From(kTable)
                                                  .Where("article_id = ?", db::MakeArgs(article_id))
                                                  .Build());
  if (source) return std::optional<std::string>(std::move(source->Markdown));
  // No row becomes an empty optional inside a successful result, which differs from a stored empty
  // text. Any other error is passed on, so a failed query is not mistaken for a missing text.
  if (errors::Is(source.error(), db::kErrNoRows)) return std::optional<std::string>();
  return errors::Fail(std::move(source.error()));
}

errors::Status ArticleSourceRepository::Save(const context::Context& ctx, std::uint64_t article_id,
                                             std::string_view markdown) const {
  // Insert and replace in one statement: saving "a" and then "b" for article 7 leaves one row with
  // "b". ON CONFLICT needs a unique constraint on article_id.
  return internal::ExecStatement(
      *db_, ctx,
      InsertQuery()
          .Into(kTable)
          .Columns({"article_id", "markdown"})
          .Values(db::MakeArgs(article_id, markdown))
          .Suffix("ON CONFLICT (article_id) DO UPDATE SET markdown = EXCLUDED.markdown")
          .Build());
}

errors::Status ArticleSourceRepository::Delete(const context::Context& ctx,
                                               std::uint64_t article_id) const {
  return internal::ExecStatement(
      *db_, ctx,
      DeleteQuery().From(kTable).Where("article_id = ?", db::MakeArgs(article_id)).Build());
}

std::shared_ptr<ArticleSourceRepository> InitArticleSourceRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<ArticleSourceRepository>(std::move(db));
}

}  // namespace repositories
