// Stored articles: a whole row of `article`, and the columns the public
// lists need.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/db/decode.h"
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

// An article as the administration's list shows it, read from a whole
// row: the columns the list does not show are not kept.
struct ArticleListing {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::chrono::system_clock::time_point PublishTime;
  bool IsActive = false;
  db::Unread Text;
  db::Unread PreviewText;
  db::Unread Image;
  db::Unread MetaKeywords;
  db::Unread MetaDescription;

  static constexpr std::array<std::string_view, 10> kColumns = {
      "id",   "url",          "title", "publish_time",  "is_active",
      "text", "preview_text", "image", "meta_keywords", "meta_desc"};

  friend bool operator==(const ArticleListing&, const ArticleListing&) = default;
};
BOOST_DESCRIBE_STRUCT(ArticleListing, (),
                      (ID, URL, Title, PublishTime, IsActive, Text, PreviewText, Image,
                       MetaKeywords, MetaDescription))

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
