#include "internal/repositories/page_repository.h"

#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {
namespace {

constexpr std::string_view kTable = "page";

SelectQuery SelectPages() {
  return std::move(SelectQuery()
                       .Columns({"id", "url", "title", "text", "markdown", "meta_desc", "is_active",
                                 "created_at", "updated_at"})
                       .From(kTable));
}

}  // namespace

PageRepository::PageRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Result<std::vector<models::Page>> PageRepository::GetAll(
    const context::Context& ctx) const {
  return internal::SelectList<models::Page>(*db_, ctx, SelectPages().OrderBy("url").Build());
}

errors::Result<models::Page> PageRepository::GetByID(const context::Context& ctx,
                                                     std::uint64_t id) const {
  return internal::GetOne<models::Page>(
      *db_, ctx, SelectPages().Where("id = ?", db::MakeArgs(id)).Limit(1).Build());
}

errors::Result<models::Page> PageRepository::GetByURL(const context::Context& ctx,
                                                      std::string_view url) const {
  return internal::GetOne<models::Page>(
      *db_, ctx, SelectPages().Where("url = ?", db::MakeArgs(url)).Limit(1).Build());
}

errors::Result<std::uint64_t> PageRepository::Add(const context::Context& ctx,
                                                  const models::Page& p) const {
  return internal::InsertReturningID(
      *db_, ctx,
      InsertQuery()
          .Into(kTable)
          .Columns({"url", "title", "text", "markdown", "meta_desc", "is_active"})
          .Values(db::MakeArgs(p.URL, p.Title, p.Text, p.Markdown, p.MetaDescription, p.IsActive))
          .Suffix("RETURNING id")
          .Build());
}

errors::Status PageRepository::Update(const context::Context& ctx, const models::Page& p) const {
  return internal::ExecStatement(*db_, ctx,
                                 UpdateQuery()
                                     .Table(kTable)
                                     .Set("url", db::ToParam(p.URL))
                                     .Set("title", db::ToParam(p.Title))
                                     .Set("text", db::ToParam(p.Text))
                                     .Set("markdown", db::ToParam(p.Markdown))
                                     .Set("meta_desc", db::ToParam(p.MetaDescription))
                                     .Set("is_active", db::ToParam(p.IsActive))
                                     .Where("id = ?", db::MakeArgs(p.ID))
                                     .Build());
}

errors::Status PageRepository::Delete(const context::Context& ctx, std::uint64_t id) const {
  return internal::DeleteByID(*db_, ctx, kTable, id);
}

errors::Result<std::vector<models::PageStamp>> PageRepository::GetActiveStamps(
    const context::Context& ctx) const {
  return internal::SelectList<models::PageStamp>(*db_, ctx,
                                                 SelectQuery()
                                                     .Columns({"url", "updated_at"})
                                                     .From(kTable)
                                                     .Where("is_active = ?", db::MakeArgs(true))
                                                     .OrderBy("url")
                                                     .Build());
}

std::shared_ptr<PageRepository> InitPageRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<PageRepository>(std::move(db));
}

}  // namespace repositories
