// Kept versions of articles: what each save replaced, as `article_revision`
// holds it, and the article as it stands now in the same shape.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/models/article.h"
#include "internal/models/null_string.h"
#include "internal/models/tag.h"

namespace models {

struct Revision {
  std::uint64_t ID = 0;                              // 0 for the article as it stands now
  std::chrono::system_clock::time_point SavedAt;     // when this version was saved
  std::chrono::system_clock::time_point ReplacedAt;  // when a save replaced it
  Article Version;                                   // its ID is the article's
  NullString Markdown;     // the source; absent for an article written in HTML
  std::vector<Tag> Tags;   // the linked tags, by id
  std::uint64_t Size = 0;  // characters of the source, else of the HTML
  // Digests of the texts, so that two versions compare without their texts
  // (a list leaves Text and Markdown empty).
  std::string TextDigest;
  std::string MarkdownDigest;  // empty without a source

  friend bool operator==(const Revision&, const Revision&) = default;
};

}  // namespace models
