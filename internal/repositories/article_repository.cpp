#include "internal/repositories/article_repository.h"

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "internal/repositories/query.h"
#include "internal/repositories/run.h"

namespace repositories {

namespace {

// Used by the builders and by Delete. The fixed texts below spell the table name out themselves,
// so a rename has to touch both.
constexpr std::string_view kTable = "article";
// Fixed: the only statement of this repository that joins two tables.
constexpr std::string_view kPreviewByTagID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
    "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 "
    "ORDER BY a.publish_time DESC";

// The feed of one tag: the tag page's join, with the feed's columns.
constexpr std::string_view kFeedByTagID =
    "SELECT a.id, a.url, a.title, a.publish_time, a.updated_at, a.preview_text, a.text FROM "
    "article a, article_tag at WHERE a.is_active = true AND at.article_id = a.id AND "
    "at.tag_id = $1 ORDER BY a.publish_time DESC LIMIT $2";

// The tag feed's join with the picture, for the feeds that carry one.
constexpr std::string_view kFeedItemsByTagID =
    "SELECT a.id, a.url, a.title, a.publish_time, a.updated_at, a.preview_text, a.text, a.image "
    "FROM article a, article_tag at WHERE a.is_active = true AND at.article_id = a.id AND "
    "at.tag_id = $1 ORDER BY a.publish_time DESC LIMIT $2";

// The two preview lists a page at a time, over the same index: the order
// gains the id, so that rows of equal publish time keep one order between
// the statements of two pages.
constexpr std::string_view kCountPreviews = "SELECT count(*) FROM article WHERE is_active = $1";
// With limit 10 and offset 20 this skips the 20 newest rows and returns the 21st to the 30th. Its
// WHERE has to stay equal to that of kCountPreviews, or the count would describe a different list
// than the pages show.
constexpr std::string_view kPreviewPage =
    "SELECT id, url, publish_time, title, preview_text, image FROM article WHERE is_active = $1 "
    "ORDER BY publish_time DESC, id DESC LIMIT $2 OFFSET $3";
// The join gives one row per matching article_tag row, here and in the page statement alike, so
// both work on the same set as long as their conditions stay equal.
constexpr std::string_view kCountPreviewsByTagID =
    "SELECT count(*) FROM article a, article_tag at WHERE a.is_active = true AND "
    "at.article_id = a.id AND at.tag_id = $1";
// The active flag is a literal here, so the tag takes $1; limit and offset keep $2 and $3 as in
// kPreviewPage, where $1 is the flag.
constexpr std::string_view kPreviewPageByTagID =
    "SELECT a.id, a.url, a.publish_time, a.title, a.preview_text, a.image FROM article a, "
    "article_tag at WHERE a.is_active = true AND at.article_id = a.id AND at.tag_id = $1 "
    "ORDER BY a.publish_time DESC, a.id DESC LIMIT $2 OFFSET $3";

// The condition that keeps an article still to come off the public lists,
// added to a fixed statement's WHERE clause, before its ORDER BY when it
// has one.
std::string WithDue(std::string_view statement, std::string_view column) {
  std::string text(statement);
  const std::string condition = " AND " + std::string(column) + " <= now()";
  if (const auto order = text.find(" ORDER BY "); order != std::string::npos) {
    text.insert(order, condition);
  } else {
    text.append(condition);
  }
  return text;
}

// The fixed statement as it stands, or with the condition when scheduling.
std::string Listing(std::string_view statement, bool scheduling, std::string_view column) {
  return scheduling ? WithDue(statement, column) : std::string(statement);
}

constexpr std::string_view kDueColumn = "publish_time";
constexpr std::string_view kJoinedDueColumn = "a.publish_time";

// The builder's form of the same condition.
SelectQuery& Due(SelectQuery& query, bool scheduling) {
  if (scheduling) query.Where("publish_time <= now()");
  return query;
}

// The earliest time an active article still waits for; NULL when none does.
constexpr std::string_view kNextPublishTime =
    "SELECT min(publish_time) AS at FROM article WHERE is_active = true AND publish_time > now()";

struct NextPublishTime {
  std::optional<std::chrono::system_clock::time_point> At;
  static constexpr std::array<std::string_view, 1> kColumns = {"at"};
};
BOOST_DESCRIBE_STRUCT(NextPublishTime, (), (At))

// A whole article's row with its last change; scanned flat, then split.
struct RevisionRow {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  std::string Text;
  models::NullString PreviewText;
  bool IsActive = false;
  models::NullString Image;
  models::NullString MetaKeywords;
  models::NullString MetaDescription;
  std::chrono::system_clock::time_point UpdatedAt;

  // One name per described member, in the same order: the tenth, "meta_desc", belongs to
  // MetaDescription. SelectArticles selects in another order (publish_time before title), so a
  // position in the SELECT is not a position in this array.
  static constexpr std::array<std::string_view, 11> kColumns = {
      "id",        "url",   "title",         "publish_time", "text",      "preview_text",
      "is_active", "image", "meta_keywords", "meta_desc",    "updated_at"};
};
// Reflection sees just the members listed here. A new field needs an entry in this list as well as
// in kColumns and in the SELECT of GetRevisionByURL.
BOOST_DESCRIBE_STRUCT(RevisionRow, (),
                      (ID, URL, Title, PublishTime, Text, PreviewText, IsActive, Image,
                       MetaKeywords, MetaDescription, UpdatedAt))

SelectQuery SelectArticles() {
  // The common start of the reads of whole articles; callers add condition, order and limit. It
  // has no is_active condition, so a caller that adds none gets inactive articles too. std::move
  // hands the builder's contents to the returned query before the temporary ends with this
  // expression.
  return std::move(SelectQuery()
                       .Columns({"id", "url", "publish_time", "title", "image", "text",
                                 "preview_text", "meta_keywords", "meta_desc", "is_active"})
                       .From(kTable));
}

// Active articles, newest first.
errors::Result<Statement> AllPreview(bool scheduling) {
  SelectQuery query;
  query.Columns({"id", "url", "publish_time", "title", "preview_text", "image"})
      .From(kTable)
      .Where("is_active = ?", db::MakeArgs(true));
  return Due(query, scheduling).OrderBy("publish_time DESC").Build();
}

}  // namespace

ArticleRepository::ArticleRepository(std::shared_ptr<const DB> db, std::function<bool()> scheduling)
    : db_(std::move(db)), scheduling_(std::move(scheduling)) {}

errors::Result<std::vector<models::ArticlePreview>> ArticleRepository::GetAllPreview(
    const context::Context& ctx) const {
  return internal::SelectList<models::ArticlePreview>(*db_, ctx, AllPreview(Scheduling()));
}

errors::Result<std::vector<models::ArticlePreview>> ArticleRepository::GetFirstPreviews(
    const context::Context& ctx, std::size_t count) const {
  return internal::SelectList<models::ArticlePreview>(*db_, ctx, AllPreview(Scheduling()), count);
}

errors::Result<models::ArticleListing> ArticleRepository::GetAll(
    const context::Context& ctx) const {
  const auto built = SelectArticles().OrderBy("publish_time DESC").Build();
  if (!built) return errors::Fail(internal::BuildError(built.error()));
  auto result = db_->Query(ctx, built->text, built->args);
  if (!result) return errors::Fail(errors::Wrap(std::move(result.error()), "select"));
  models::ArticleListing listing;
  db::ListDestination<models::ArticleRow> into(listing.rows);
  if (auto filled = into.Fill(**result); !filled) {
    return errors::Fail(errors::Wrap(std::move(filled.error()), "select"));
  }
  // The rows view the result's cells: the listing keeps it.
  listing.result = std::move(*result);
  return listing;
}

errors::Result<std::vector<models::ArticlePreview>> ArticleRepository::GetPreviewByTagID(
    const context::Context& ctx, std::uint64_t tag_id) const {
  return internal::SelectList<models::ArticlePreview>(
      *db_, ctx, {Listing(kPreviewByTagID, Scheduling(), kJoinedDueColumn), db::MakeArgs(tag_id)});
}

errors::Result<models::Article> ArticleRepository::GetByURL(const context::Context& ctx,
                                                            std::string_view url) const {
  // Finds inactive articles as well; IsActive in the result tells the caller which kind it got.
  return internal::GetOne<models::Article>(
      *db_, ctx, SelectArticles().Where("url = ?", db::MakeArgs(url)).Limit(1).Build());
}

errors::Result<models::ArticleRevision> ArticleRepository::GetRevisionByURL(
    const context::Context& ctx, std::string_view url) const {
  // The second Columns call adds to the ten columns of SelectArticles, which makes the eleven that
  // RevisionRow holds. Reading text and last change in one statement keeps them from describing
  // two different states of the row.
  auto row = internal::GetOne<RevisionRow>(*db_, ctx,
                                           SelectArticles()
                                               .Columns({"updated_at"})
                                               .Where("url = ?", db::MakeArgs(url))
                                               .Limit(1)
                                               .Build());
  // A missing URL ends here too, as the same no-rows error that GetByURL gives.
  if (!row) return errors::Fail(std::move(row.error()));
  // The inner values are matched by position. URL and Title share a type, as do the image and the
  // two meta texts, so swapping two of them would still compile and mix up the fields. The texts
  // are moved out because `row` is not used afterwards.
  return models::ArticleRevision{
      models::Article{row->ID, std::move(row->URL), std::move(row->Title), row->PublishTime,
                      std::move(row->Text), std::move(row->PreviewText), row->IsActive,
                      std::move(row->Image), std::move(row->MetaKeywords),
                      std::move(row->MetaDescription)},
      row->UpdatedAt};
}

errors::Result<std::uint64_t> ArticleRepository::CountPreviews(const context::Context& ctx) const {
  return internal::Count(*db_, ctx,
                         {Listing(kCountPreviews, Scheduling(), kDueColumn), db::MakeArgs(true)});
}

errors::Result<std::vector<models::ArticlePreview>> ArticleRepository::GetPreviewPage(
    const context::Context& ctx, std::uint64_t limit, std::uint64_t offset) const {
  return internal::SelectList<models::ArticlePreview>(
      *db_, ctx,
      {Listing(kPreviewPage, Scheduling(), kDueColumn), db::MakeArgs(true, limit, offset)});
}

errors::Result<std::uint64_t> ArticleRepository::CountPreviewsByTagID(const context::Context& ctx,
                                                                      std::uint64_t tag_id) const {
  return internal::Count(
      *db_, ctx,
      {Listing(kCountPreviewsByTagID, Scheduling(), kJoinedDueColumn), db::MakeArgs(tag_id)});
}

errors::Result<std::vector<models::ArticlePreview>> ArticleRepository::GetPreviewPageByTagID(
    const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit,
    std::uint64_t offset) const {
  return internal::SelectList<models::ArticlePreview>(
      *db_, ctx,
      {Listing(kPreviewPageByTagID, Scheduling(), kJoinedDueColumn),
       db::MakeArgs(tag_id, limit, offset)});
}

errors::Result<models::Article> ArticleRepository::GetByID(const context::Context& ctx,
                                                           std::uint64_t id) const {
  return internal::GetOne<models::Article>(
      *db_, ctx, SelectArticles().Where("id = ?", db::MakeArgs(id)).Limit(1).Build());
}

errors::Result<std::uint64_t> ArticleRepository::Add(const context::Context& ctx,
                                                     const models::Article& a) const {
  // Values pair with Columns by position, nine of each. a.ID is left out, and updated_at is not
  // named either, so the database supplies both. RETURNING makes the insert yield a row, from
  // which the new id is read.
  return internal::InsertReturningID(
      *db_, ctx,
      InsertQuery()
          .Into(kTable)
          .Columns({"url", "publish_time", "title", "image", "text", "preview_text",
                    "meta_keywords", "meta_desc", "is_active"})
          .Values(db::MakeArgs(a.URL, a.PublishTime, a.Title, a.Image, a.Text, a.PreviewText,
                               a.MetaKeywords, a.MetaDescription, a.IsActive))
          .Suffix("RETURNING id")
          .Build());
}

errors::Status ArticleRepository::Update(const context::Context& ctx,
                                         const models::Article& a) const {
  // Writes the whole record: an absent optional text overwrites a stored one with NULL, so a
  // caller who wants to change one field should load the article first. The Set calls take $1 to
  // $9 in order and the id becomes $10. updated_at is not set here; moving it is left to the
  // database. An id that matches no row still gives success.
  return internal::ExecStatement(*db_, ctx,
                                 UpdateQuery()
                                     .Table(kTable)
                                     .Set("url", db::ToParam(a.URL))
                                     .Set("publish_time", db::ToParam(a.PublishTime))
                                     .Set("title", db::ToParam(a.Title))
                                     .Set("image", db::ToParam(a.Image))
                                     .Set("text", db::ToParam(a.Text))
                                     .Set("preview_text", db::ToParam(a.PreviewText))
                                     .Set("meta_keywords", db::ToParam(a.MetaKeywords))
                                     .Set("meta_desc", db::ToParam(a.MetaDescription))
                                     .Set("is_active", db::ToParam(a.IsActive))
                                     .Where("id = ?", db::MakeArgs(a.ID))
                                     .Build());
}

errors::Status ArticleRepository::Delete(const context::Context& ctx, std::uint64_t id) const {
  // Succeeds as well when no row has the id.
  return internal::DeleteByID(*db_, ctx, kTable, id);
}

errors::Result<std::vector<models::FeedArticle>> ArticleRepository::GetFeed(
    const context::Context& ctx, std::uint64_t limit) const {
  SelectQuery query;
  query.Columns({"id", "url", "title", "publish_time", "updated_at", "preview_text", "text"})
      .From(kTable)
      .Where("is_active = ?", db::MakeArgs(true));
  return internal::SelectList<models::FeedArticle>(
      *db_, ctx, Due(query, Scheduling()).OrderBy("publish_time DESC").Limit(limit).Build());
}

errors::Result<std::vector<models::FeedArticle>> ArticleRepository::GetFeedByTagID(
    const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit) const {
  return internal::SelectList<models::FeedArticle>(
      *db_, ctx,
      {Listing(kFeedByTagID, Scheduling(), kJoinedDueColumn), db::MakeArgs(tag_id, limit)});
}

errors::Result<std::vector<models::ArticleStamp>> ArticleRepository::GetAllStamps(
    const context::Context& ctx) const {
  SelectQuery query;
  query.Columns({"url", "updated_at"}).From(kTable).Where("is_active = ?", db::MakeArgs(true));
  return internal::SelectList<models::ArticleStamp>(
      *db_, ctx, Due(query, Scheduling()).OrderBy("publish_time DESC").Build());
}

errors::Result<std::vector<models::FeedItem>> ArticleRepository::GetFeedItems(
    const context::Context& ctx, std::uint64_t limit) const {
  SelectQuery query;
  query
      .Columns(
          {"id", "url", "title", "publish_time", "updated_at", "preview_text", "text", "image"})
      .From(kTable)
      .Where("is_active = ?", db::MakeArgs(true));
  return internal::SelectList<models::FeedItem>(
      *db_, ctx, Due(query, Scheduling()).OrderBy("publish_time DESC").Limit(limit).Build());
}

errors::Result<std::vector<models::FeedItem>> ArticleRepository::GetFeedItemsByTagID(
    const context::Context& ctx, std::uint64_t tag_id, std::uint64_t limit) const {
  return internal::SelectList<models::FeedItem>(
      *db_, ctx,
      {Listing(kFeedItemsByTagID, Scheduling(), kJoinedDueColumn), db::MakeArgs(tag_id, limit)});
}

// The id breaks ties, so that articles of one moment keep one order.
errors::Result<std::vector<models::ArchiveEntry>> ArticleRepository::GetArchive(
    const context::Context& ctx) const {
  SelectQuery query;
  query.Columns({"id", "url", "title", "publish_time"})
      .From(kTable)
      .Where("is_active = ?", db::MakeArgs(true));
  return internal::SelectList<models::ArchiveEntry>(
      *db_, ctx, Due(query, Scheduling()).OrderBy("publish_time DESC, id DESC").Build());
}

errors::Result<std::optional<std::chrono::system_clock::time_point>>
ArticleRepository::GetNextPublishTime(const context::Context& ctx) const {
  auto next = internal::GetOne<NextPublishTime>(*db_, ctx, {std::string(kNextPublishTime), {}});
  if (!next) return errors::Fail(std::move(next.error()));
  return next->At;
}

std::shared_ptr<ArticleRepository> InitArticleRepository(std::shared_ptr<const DB> db,
                                                         std::function<bool()> scheduling) {
  return std::make_shared<ArticleRepository>(std::move(db), std::move(scheduling));
}

}  // namespace repositories
