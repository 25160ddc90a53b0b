// Stored articles: a whole row of `article`, and the columns the public
// lists need.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace models
