// View records: what public and administration templates show. Every field
// is text but the identifier and a flag; dates are already display texts.
#pragma once

#include <boost/describe.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// The Article view record as the administration's list holds it: the same
// fields, with texts that view storage the list keeps.
struct ListedArticle {
  std::uint64_t ID = 0;
  std::string_view URL;
  std::string_view Title;
  std::string PublishTime;
  std::string_view Text;
  std::string_view Image;
  std::string_view MetaKeywords;
  std::string_view MetaDescription;
  bool IsActive = false;
};
BOOST_DESCRIBE_STRUCT(ListedArticle, (),
                      (ID, URL, Title, PublishTime, Text, Image, MetaKeywords, MetaDescription,
                       IsActive))

// Every article of the administration's list, and what their texts view.
struct ArticleList {
  std::shared_ptr<const void> storage;
  std::vector<ListedArticle> articles;
};

}  // namespace dto
