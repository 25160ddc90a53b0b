// The texts written in Markdown, each with its source and the HTML the pages
// show, read in batches and written back when a new conversion differs:
// what `velmora-admin articles rerender` works on.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/repositories/db.h"

namespace repositories {

// Articles keep their source in `article_source`, pages in `page.markdown`.
enum class MarkdownOwner { kArticle, kPage };

struct MarkdownText {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Markdown;
  std::string Text;

  static constexpr std::array<std::string_view, 4> kColumns = {"id", "url", "markdown", "text"};
};
BOOST_DESCRIBE_STRUCT(MarkdownText, (), (ID, URL, Markdown, Text))

class MarkdownTextRepository {
 public:
  explicit MarkdownTextRepository(std::shared_ptr<const DB> db);

  // Up to `limit` texts with an id above `after`, by id.
  errors::Result<std::vector<MarkdownText>> After(const context::Context& ctx, MarkdownOwner owner,
                                                  std::uint64_t after, std::size_t limit) const;
  // Stores `html` as the text of `id` while its source is still `markdown`;
  // false when the source changed since it was read (or the row went), so
  // that an edit made meanwhile is never overwritten.
  errors::Result<bool> SetHTML(const context::Context& ctx, MarkdownOwner owner, std::uint64_t id,
                               std::string_view markdown, std::string_view html) const;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<MarkdownTextRepository> InitMarkdownTextRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
