#include "internal/repositories/article_tag_repository.h"

#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {

namespace {

constexpr std::string_view kTable = "article_tag";

}  // namespace

ArticleTagRepository::ArticleTagRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Status ArticleTagRepository::Add(const context::Context& ctx, std::uint64_t article_id,
                                         const std::vector<std::uint64_t>& tag_ids) const {
  // An insert without rows fails to build, so adding no tags has to end here to count as success.
  if (tag_ids.empty()) return {};
  InsertQuery insert;
  insert.Into(kTable).Columns({"article_id", "tag_id"});
  // Each row repeats the article id: article 7 with tags 2 and 3 gives ($1,$2),($3,$4) and the
  // arguments 7, 2, 7, 3. As one statement, either every link is stored or none.
  for (const std::uint64_t tag_id : tag_ids) insert.Values(db::MakeArgs(article_id, tag_id));
  return internal::ExecStatement(*db_, ctx, insert.Build());
}

errors::Status ArticleTagRepository::Delete(const context::Context& ctx, std::uint64_t article_id,
                                            const std::vector<std::uint64_t>& tag_ids) const {
  // Zero placeholders would give "tag_id IN ()", which PostgreSQL rejects as a syntax error.
  if (tag_ids.empty()) return {};
  return internal::ExecStatement(
      *db_, ctx,
      DeleteQuery()
          .From(kTable)
          .Where("article_id = ?", db::MakeArgs(article_id))
          .Where("tag_id IN (" + Placeholders(tag_ids.size()) + ")", db::MakeArgs(tag_ids))
          .Build());
}

errors::Status ArticleTagRepository::DeleteByArticleID(const context::Context& ctx,
                                                       std::uint64_t article_id) const {
  return internal::ExecStatement(
      *db_, ctx,
      DeleteQuery().From(kTable).Where("article_id = ?", db::MakeArgs(article_id)).Build());
}

std::shared_ptr<ArticleTagRepository> InitArticleTagRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<ArticleTagRepository>(std::move(db));
}

}  // namespace repositories
