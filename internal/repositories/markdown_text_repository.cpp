#include "internal/repositories/markdown_text_repository.h"

#include "internal/repositories/run.h"

namespace repositories {
namespace {

struct Statements {
  std::string_view after;
  std::string_view set_html;
};

constexpr Statements kArticle = {
    .after =
        "SELECT a.id, a.url, s.markdown, a.text FROM article_source s "
        "JOIN article a ON a.id = s.article_id WHERE s.article_id > $1 "
        "ORDER BY s.article_id LIMIT $2",
    .set_html =
        "UPDATE article a SET text = $2 FROM article_source s "
        "WHERE a.id = $1 AND s.article_id = a.id AND s.markdown = $3",
};

constexpr Statements kPage = {
    .after =
        "SELECT id, url, markdown, text FROM page WHERE markdown IS NOT NULL AND id > $1 "
        "ORDER BY id LIMIT $2",
    .set_html = "UPDATE page SET text = $2 WHERE id = $1 AND markdown = $3",
};

const Statements& For(MarkdownOwner owner) {
  return owner == MarkdownOwner::kArticle ? kArticle : kPage;
}

}  // namespace

MarkdownTextRepository::MarkdownTextRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Result<std::vector<MarkdownText>> MarkdownTextRepository::After(const context::Context& ctx,
                                                                        MarkdownOwner owner,
                                                                        std::uint64_t after,
                                                                        std::size_t limit) const {
  return internal::SelectList<MarkdownText>(
      *db_, ctx,
      Statement{std::string(For(owner).after),
                db::MakeArgs(after, static_cast<std::uint64_t>(limit))});
}

errors::Result<bool> MarkdownTextRepository::SetHTML(const context::Context& ctx,
                                                     MarkdownOwner owner, std::uint64_t id,
                                                     std::string_view markdown,
                                                     std::string_view html) const {
  auto done = db_->ExecContext(ctx, For(owner).set_html, db::MakeArgs(id, html, markdown));
  if (!done) return errors::Fail(errors::Wrap(std::move(done.error()), "exec"));
  return *done > 0;
}

std::shared_ptr<MarkdownTextRepository> InitMarkdownTextRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<MarkdownTextRepository>(std::move(db));
}

}  // namespace repositories
