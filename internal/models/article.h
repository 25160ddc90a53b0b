// Stored articles: a whole row of `article`, the columns the public lists
// need, and the administration list's rows that view one result in place.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/decode.h"
#include "common/errors/errors.h"
#include "internal/models/null_string.h"

namespace models {

struct Article {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  std::string Text;
  NullString PreviewText;
  bool IsActive = false;
  NullString Image;
  NullString MetaKeywords;
  NullString MetaDescription;

  // The column of each field, in field order.
  static constexpr std::array<std::string_view, 10> kColumns = {
      "id",           "url",       "title", "publish_time",  "text",
      "preview_text", "is_active", "image", "meta_keywords", "meta_desc"};

  friend bool operator==(const Article&, const Article&) = default;
};
BOOST_DESCRIBE_STRUCT(Article, (),
                      (ID, URL, Title, PublishTime, Text, PreviewText, IsActive, Image,
                       MetaKeywords, MetaDescription))

// A text cell of a statement's result, viewed where it lies: valid while
// the result is kept.
struct CellText {
  std::string_view text;
  friend bool operator==(const CellText&, const CellText&) = default;
};
// How the row mapper fills a CellText (found by argument-dependent lookup).
inline errors::Status DecodeText(std::string_view text, CellText& out) {
  out.text = text;
  return {};
}

// One article of the administration's list, read from a whole row; its
// texts view the result that ArticleListing keeps.
struct ArticleRow {
  std::uint64_t ID = 0;
  CellText URL;
  CellText Title;
  std::chrono::system_clock::time_point PublishTime;
  CellText Text;
  // The list shows no preview.
  db::Unread PreviewText;
  bool IsActive = false;
  std::optional<CellText> Image;
  std::optional<CellText> MetaKeywords;
  std::optional<CellText> MetaDescription;

  static constexpr std::array<std::string_view, 10> kColumns = Article::kColumns;

  friend bool operator==(const ArticleRow&, const ArticleRow&) = default;
};
BOOST_DESCRIBE_STRUCT(ArticleRow, (),
                      (ID, URL, Title, PublishTime, Text, PreviewText, IsActive, Image,
                       MetaKeywords, MetaDescription))

// Every article for the administration's list: the statement's result, kept
// whole, and a record per row that views its cells. The list binds whole
// articles; copying every body out of the result would cost the page more
// than all its other work.
struct ArticleListing {
  std::shared_ptr<const void> result;
  std::vector<ArticleRow> rows;
};

// A whole article and its last change, for the article page's structured
// data.
struct ArticleRevision {
  Article article;
  std::chrono::system_clock::time_point UpdatedAt;
};

struct ArticlePreview {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  NullString PreviewText;
  NullString Image;

  static constexpr std::array<std::string_view, 6> kColumns = {
      "id", "url", "title", "publish_time", "preview_text", "image"};

  friend bool operator==(const ArticlePreview&, const ArticlePreview&) = default;
};
BOOST_DESCRIBE_STRUCT(ArticlePreview, (), (ID, URL, Title, PublishTime, PreviewText, Image))

// An active article as the feeds show it: the whole body and when it last
// changed.
struct FeedArticle {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  std::chrono::system_clock::time_point UpdatedAt;
  NullString PreviewText;
  std::string Text;

  static constexpr std::array<std::string_view, 7> kColumns = {
      "id", "url", "title", "publish_time", "updated_at", "preview_text", "text"};

  friend bool operator==(const FeedArticle&, const FeedArticle&) = default;
};
BOOST_DESCRIBE_STRUCT(FeedArticle, (), (ID, URL, Title, PublishTime, UpdatedAt, PreviewText, Text))

// A feed's article with its picture, for the feeds that carry one.
struct FeedItem {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  std::chrono::system_clock::time_point UpdatedAt;
  NullString PreviewText;
  std::string Text;
  NullString Image;

  static constexpr std::array<std::string_view, 8> kColumns = {
      "id", "url", "title", "publish_time", "updated_at", "preview_text", "text", "image"};

  friend bool operator==(const FeedItem&, const FeedItem&) = default;
};
BOOST_DESCRIBE_STRUCT(FeedItem, (),
                      (ID, URL, Title, PublishTime, UpdatedAt, PreviewText, Text, Image))

// An active article as the archive lists it.
struct ArchiveEntry {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;

  static constexpr std::array<std::string_view, 4> kColumns = {"id", "url", "title",
                                                               "publish_time"};

  friend bool operator==(const ArchiveEntry&, const ArchiveEntry&) = default;
};
BOOST_DESCRIBE_STRUCT(ArchiveEntry, (), (ID, URL, Title, PublishTime))

// The Markdown source of an article written in Markdown.
struct ArticleSource {
  std::uint64_t ArticleID = 0;
  std::string Markdown;

  static constexpr std::array<std::string_view, 2> kColumns = {"article_id", "markdown"};

  friend bool operator==(const ArticleSource&, const ArticleSource&) = default;
};
BOOST_DESCRIBE_STRUCT(ArticleSource, (), (ArticleID, Markdown))

// One tag of an article, named for the feeds' categories.
struct ArticleTagName {
  std::uint64_t ArticleID = 0;
  std::string Tag;
  std::string URL;

  static constexpr std::array<std::string_view, 3> kColumns = {"article_id", "tag", "url"};

  friend bool operator==(const ArticleTagName&, const ArticleTagName&) = default;
};
BOOST_DESCRIBE_STRUCT(ArticleTagName, (), (ArticleID, Tag, URL))

// An active article's address and last change, for the sitemap.
struct ArticleStamp {
  std::string URL;
  std::chrono::system_clock::time_point UpdatedAt;

  static constexpr std::array<std::string_view, 2> kColumns = {"url", "updated_at"};

  friend bool operator==(const ArticleStamp&, const ArticleStamp&) = default;
};
BOOST_DESCRIBE_STRUCT(ArticleStamp, (), (URL, UpdatedAt))

}  // namespace models
