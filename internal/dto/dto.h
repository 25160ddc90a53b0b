// View records: what public and administration templates show. Every field
// is text but the identifier and a flag; dates are already display texts.
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <string>

namespace dto {

struct Tag {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Tag;
};
BOOST_DESCRIBE_STRUCT(Tag, (), (ID, URL, Tag))

struct ArticlePreview {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  std::string PreviewText;
  std::string Image;
};
BOOST_DESCRIBE_STRUCT(ArticlePreview, (), (ID, URL, Title, PublishTime, PreviewText, Image))

// A row of the administration's article list.
struct ArticleListing {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  // Published; the list marks the others as drafts.
  bool IsActive = false;
};
BOOST_DESCRIBE_STRUCT(ArticleListing, (), (ID, URL, Title, PublishTime, IsActive))

struct Article {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string PublishTime;
  std::string Text;
  std::string Image;
  std::string MetaKeywords;
  std::string MetaDescription;
  // Published; the administration list marks the others as drafts.
  bool IsActive = false;
};
BOOST_DESCRIBE_STRUCT(Article, (),
                      (ID, URL, Title, PublishTime, Text, Image, MetaKeywords, MetaDescription,
                       IsActive))

}  // namespace dto
