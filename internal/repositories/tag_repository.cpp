#include "internal/repositories/tag_repository.h"

#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {

namespace {

using internal::BuildError;

constexpr std::string_view kTable = "tag";
// Grouping by t.id alone is valid because id is the primary key of tag.
constexpr std::string_view kAllUsed =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id IN (SELECT id FROM article WHERE is_active = true) GROUP BY t.id";
constexpr std::string_view kUsedCounts =
    "SELECT t.id, t.tag, t.url, count(*) AS articles FROM article_tag at, tag t, article a "
    "WHERE t.id = at.tag_id AND a.id = at.article_id AND a.is_active = true GROUP BY t.id "
    "ORDER BY t.tag, t.id";
// The same, counting only articles whose time has come.
constexpr std::string_view kUsedCountsNow =
    "SELECT t.id, t.tag, t.url, count(*) AS articles FROM article_tag at, tag t, article a "
    "WHERE t.id = at.tag_id AND a.id = at.article_id AND a.is_active = true AND "
    "a.publish_time <= now() GROUP BY t.id ORDER BY t.tag, t.id";
// The same, counting only articles whose time has come.
constexpr std::string_view kAllUsedNow =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id IN (SELECT id FROM article WHERE is_active = true AND publish_time <= now()) "
    "GROUP BY t.id";
// Has no filter on is_active, unlike kAllUsed, so the tags of an inactive article are returned
// too.
constexpr std::string_view kByArticleID =
    "SELECT t.id, t.url, t.tag FROM article_tag at, tag t WHERE t.id = at.tag_id AND "
    "at.article_id = $1";

// The common start of the single-table reads; callers add their own filter and limit. The
// std::move lets the result be moved out of the chain instead of copied.
SelectQuery SelectTags() {
  return std::move(SelectQuery().Columns({"id", "url", "tag"}).From(kTable));
}

}  // namespace

TagRepository::TagRepository(std::shared_ptr<const DB> db, std::function<bool()> scheduling)
    : db_(std::move(db)), scheduling_(std::move(scheduling)) {}

errors::Result<std::vector<models::Tag>> TagRepository::GetAllUsed(
    const context::Context& ctx) const {
  const bool scheduling = scheduling_ && scheduling_();
  return internal::SelectList<models::Tag>(*db_, ctx,
                                           {std::string(scheduling ? kAllUsedNow : kAllUsed), {}});
}

errors::Result<std::vector<models::TagCount>> TagRepository::GetUsedCounts(
    const context::Context& ctx) const {
  const bool scheduling = scheduling_ && scheduling_();
  return internal::SelectList<models::TagCount>(
      *db_, ctx, {std::string(scheduling ? kUsedCountsNow : kUsedCounts), {}});
}

// GetOne turns an empty result into an error, so an unknown URL is a failure here and not an empty
// Tag.
errors::Result<models::Tag> TagRepository::GetByURL(const context::Context& ctx,
                                                    std::string_view url) const {
  return internal::GetOne<models::Tag>(
      *db_, ctx, SelectTags().Where("url = ?", db::MakeArgs(url)).Limit(1).Build());
}

errors::Result<models::Tag> TagRepository::GetByID(const context::Context& ctx,
                                                   std::uint64_t id) const {
  return internal::GetOne<models::Tag>(
      *db_, ctx, SelectTags().Where("id = ?", db::MakeArgs(id)).Limit(1).Build());
}

errors::Result<std::vector<models::Tag>> TagRepository::GetAll(const context::Context& ctx) const {
  return internal::SelectList<models::Tag>(*db_, ctx, SelectTags().Build());
}

errors::Result<std::vector<models::Tag>> TagRepository::GetByArticleID(
    const context::Context& ctx, std::uint64_t article_id) const {
  return internal::SelectList<models::Tag>(*db_, ctx,
                                           {std::string(kByArticleID), db::MakeArgs(article_id)});
}

// Scans the count directly instead of using internal::Count, because that would put "select: "
// before the client's error. Only a build failure gets a prefix here. COUNT gives one row even
// without links, so an unlinked tag reads as 0 and returns false, not as a missing row.
errors::Result<bool> TagRepository::IsUsed(const context::Context& ctx, std::uint64_t id) const {
  auto statement = SelectQuery()
                       .Columns({"COUNT(tag_id)"})
                       .From("article_tag")
                       .Where("tag_id = ?", db::MakeArgs(id))
                       .Build();
  if (!statement) return errors::Fail(BuildError(std::move(statement.error())));
  std::int64_t links = 0;
  if (auto scanned = db_->QueryRowContext(ctx, statement->text, statement->args).Scan(links);
      !scanned) {
    return errors::Fail(std::move(scanned.error()));
  }
  return links > 0;
}

// tag.ID is ignored, and whatever the caller put there is not written back.
errors::Status TagRepository::Add(const context::Context& ctx, const models::Tag& tag) const {
  return internal::ExecStatement(*db_, ctx,
                                 InsertQuery()
                                     .Into(kTable)
                                     .Columns({"tag", "url"})
                                     .Values(db::MakeArgs(tag.Tag, tag.URL))
                                     .Build());
}

// Rewrites both columns, so the caller must fill in Tag and URL even when just one changes. An id
// that matches no row still counts as success.
errors::Status TagRepository::Update(const context::Context& ctx, const models::Tag& tag) const {
  return internal::ExecStatement(*db_, ctx,
                                 UpdateQuery()
                                     .Table(kTable)
                                     .Set("tag", db::ToParam(tag.Tag))
                                     .Set("url", db::ToParam(tag.URL))
                                     .Where("id = ?", db::MakeArgs(tag.ID))
                                     .Build());
}

errors::Status TagRepository::Delete(const context::Context& ctx, std::uint64_t id) const {
  return internal::DeleteByID(*db_, ctx, kTable, id);
}

errors::Result<std::vector<models::ArticleTagName>> TagRepository::GetNamesByArticleIDs(
    const context::Context& ctx, const std::vector<std::uint64_t>& article_ids) const {
  // PostgreSQL rejects an empty IN () as a syntax error, so the empty list has to be answered
  // before a statement is built.
  if (article_ids.empty()) return std::vector<models::ArticleTagName>{};
  // The first condition joins the two tables and takes no argument, so the article ids start at
  // $1: two ids give $1 and $2. Sorting is by tag name across all the articles, so the rows of one
  // article need not be adjacent, and a caller has to group them by article_id.
  return internal::SelectList<models::ArticleTagName>(
      *db_, ctx,
      SelectQuery()
          .Columns({"at.article_id", "t.tag", "t.url"})
          .From("article_tag at, tag t")
          .Where("t.id = at.tag_id")
          .Where("at.article_id IN (" + Placeholders(article_ids.size()) + ")",
                 db::MakeArgs(article_ids))
          .OrderBy("t.tag")
          .Build());
}

std::shared_ptr<TagRepository> InitTagRepository(std::shared_ptr<const DB> db,
                                                 std::function<bool()> scheduling) {
  return std::make_shared<TagRepository>(std::move(db), std::move(scheduling));
}

}  // namespace repositories
