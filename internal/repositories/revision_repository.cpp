#include "internal/repositories/revision_repository.h"

#include <array>
#include <boost/describe/class.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "common/db/rows.h"
#include "internal/repositories/run.h"

namespace repositories {

namespace {

// The columns of a kept version; a list leaves out `text` and `markdown`.
constexpr std::string_view kHead =
    "SELECT id, article_id, saved_at, replaced_at, url, title, publish_time, preview_text, "
    "is_active, image, meta_keywords, meta_desc, tags, size, text_md5, markdown_md5";
constexpr std::string_view kListTail =
    " FROM article_revision WHERE article_id = $1 ORDER BY id DESC";
constexpr std::string_view kOneTail =
    ", text, markdown FROM article_revision WHERE article_id = $1 AND id = $2";
constexpr std::string_view kPreviousTail =
    ", text, markdown FROM article_revision WHERE article_id = $1 AND id < $2 "
    "ORDER BY id DESC LIMIT 1";

std::string Text(std::string_view tail) { return std::string(kHead) + std::string(tail); }

// The article now, in the shape the trigger keeps it.
constexpr std::string_view kCurrent =
    "SELECT 0 AS id, a.id AS article_id, a.updated_at AS saved_at, a.updated_at AS replaced_at, "
    "a.url, a.title, a.publish_time, a.preview_text, a.is_active, a.image, a.meta_keywords, "
    "a.meta_desc, (SELECT coalesce(jsonb_agg(jsonb_build_object('id', t.id, 'url', t.url, "
    "'tag', t.tag) ORDER BY t.id), '[]'::jsonb) FROM article_tag at JOIN tag t ON t.id = "
    "at.tag_id WHERE at.article_id = a.id) AS tags, char_length(coalesce(s.markdown, a.text)) "
    "AS size, md5(a.text) AS text_md5, md5(s.markdown) AS markdown_md5, a.text, s.markdown "
    "FROM article a LEFT JOIN article_source s ON s.article_id = a.id WHERE a.id = $1";

// A row as scanned; the tags are the column's JSON.
struct RevisionRow {
  std::uint64_t ID = 0;
  std::uint64_t ArticleID = 0;
  std::chrono::system_clock::time_point SavedAt;
  std::chrono::system_clock::time_point ReplacedAt;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  models::NullString PreviewText;
  bool IsActive = false;
  models::NullString Image;
  models::NullString MetaKeywords;
  models::NullString MetaDescription;
  std::string Tags;
  std::uint64_t Size = 0;
  std::string TextDigest;
  models::NullString MarkdownDigest;
  std::string Text;
  models::NullString Markdown;

  static constexpr std::array<std::string_view, 18> kColumns = {
      "id",           "article_id",   "saved_at",  "replaced_at",  "url",           "title",
      "publish_time", "preview_text", "is_active", "image",        "meta_keywords", "meta_desc",
      "tags",         "size",         "text_md5",  "markdown_md5", "text",          "markdown"};
};
BOOST_DESCRIBE_STRUCT(RevisionRow, (),
                      (ID, ArticleID, SavedAt, ReplacedAt, URL, Title, PublishTime, PreviewText,
                       IsActive, Image, MetaKeywords, MetaDescription, Tags, Size, TextDigest,
                       MarkdownDigest, Text, Markdown))

errors::Result<std::vector<models::Tag>> ParseTags(std::string_view json) {
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(json, ec);
  if (ec || !parsed.is_array()) return errors::Fail("revision tags: not a JSON array");
  std::vector<models::Tag> tags;
  for (const boost::json::value& item : parsed.get_array()) {
    const auto* object = item.if_object();
    const auto* id = object ? object->if_contains("id") : nullptr;
    const auto* url = object ? object->if_contains("url") : nullptr;
    const auto* name = object ? object->if_contains("tag") : nullptr;
    if (!id || !id->is_int64() || id->get_int64() < 0 || !url || !url->is_string() || !name ||
        !name->is_string()) {
      return errors::Fail("revision tags: an entry is not {id, url, tag}");
    }
    tags.push_back({static_cast<std::uint64_t>(id->get_int64()), std::string(name->get_string()),
                    std::string(url->get_string())});
  }
  return tags;
}

errors::Result<models::Revision> FromRow(RevisionRow row) {
  auto tags = ParseTags(row.Tags);
  if (!tags) return errors::Fail(std::move(tags.error()));
  models::Revision revision;
  revision.ID = row.ID;
  revision.SavedAt = row.SavedAt;
  revision.ReplacedAt = row.ReplacedAt;
  revision.Version = models::Article{row.ArticleID,
                                     std::move(row.URL),
                                     std::move(row.Title),
                                     row.PublishTime,
                                     std::move(row.Text),
                                     std::move(row.PreviewText),
                                     row.IsActive,
                                     std::move(row.Image),
                                     std::move(row.MetaKeywords),
                                     std::move(row.MetaDescription)};
  revision.Markdown = std::move(row.Markdown);
  revision.Tags = std::move(*tags);
  revision.Size = row.Size;
  revision.TextDigest = std::move(row.TextDigest);
  revision.MarkdownDigest = row.MarkdownDigest.Valid ? std::move(row.MarkdownDigest.String) : "";
  return revision;
}

errors::Result<models::Revision> GetRevision(const DB& db, const context::Context& ctx,
                                             const Statement& statement) {
  auto row = internal::GetOne<RevisionRow>(db, ctx, statement);
  if (!row) return errors::Fail(std::move(row.error()));
  auto revision = FromRow(std::move(*row));
  if (!revision) return errors::Fail(errors::Wrap(std::move(revision.error()), "get"));
  return revision;
}

}  // namespace

RevisionRepository::RevisionRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Result<std::vector<models::Revision>> RevisionRepository::GetByArticleID(
    const context::Context& ctx, std::uint64_t article_id) const {
  auto rows =
      internal::SelectList<RevisionRow>(*db_, ctx, {Text(kListTail), db::MakeArgs(article_id)});
  if (!rows) return errors::Fail(std::move(rows.error()));
  std::vector<models::Revision> revisions;
  revisions.reserve(rows->size());
  for (RevisionRow& row : *rows) {
    auto revision = FromRow(std::move(row));
    if (!revision) return errors::Fail(errors::Wrap(std::move(revision.error()), "select"));
    revisions.push_back(std::move(*revision));
  }
  return revisions;
}

errors::Result<models::Revision> RevisionRepository::GetByID(const context::Context& ctx,
                                                             std::uint64_t article_id,
                                                             std::uint64_t revision_id) const {
  return GetRevision(*db_, ctx, {Text(kOneTail), db::MakeArgs(article_id, revision_id)});
}

errors::Result<models::Revision> RevisionRepository::GetPrevious(const context::Context& ctx,
                                                                 std::uint64_t article_id,
                                                                 std::uint64_t revision_id) const {
  return GetRevision(*db_, ctx, {Text(kPreviousTail), db::MakeArgs(article_id, revision_id)});
}

errors::Result<models::Revision> RevisionRepository::GetCurrent(const context::Context& ctx,
                                                                std::uint64_t article_id) const {
  return GetRevision(*db_, ctx, {std::string(kCurrent), db::MakeArgs(article_id)});
}

std::shared_ptr<RevisionRepository> InitRevisionRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<RevisionRepository>(std::move(db));
}

}  // namespace repositories
