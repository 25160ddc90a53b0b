// The main and tag pages split into pages of PAGE_SIZE previews: the page a
// request asks for, its cache key, the window of rows it shows and the
// links to its neighbours.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/errors.h"
#include "common/view/value.h"
#include "common/web/ctx.h"
#include "internal/models/article.h"

namespace handler::pagination {

// The page number in the query parameter "page": 1 when it is absent; none
// (not found) for 0, a sign, a leading zero or anything but decimal digits.
std::optional<std::uint64_t> RequestedPage(const web::Ctx& ctx);

// The cache key of page `page` of the list whose first page is kept under
// `first_page_key`: page 1 keeps that key. No public page's key starts with
// "page", and the number ends at the colon, so no two keys meet.
std::string PageKey(std::string first_page_key, std::uint64_t page);

// Whether `key` is that of page 2 or later of the list whose first page is
// kept under `first_page_key`.
bool IsLaterPageKey(std::string_view key, std::string_view first_page_key);

// The address of page `page` of the list at `path`: page 1 has no
// parameter.
std::string PagePath(std::string_view path, std::uint64_t page);

// The rows page `page` shows of `total`, `size` to a page.
struct Window {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
// None when the page lies past the last; page 1 of an empty list exists.
std::optional<Window> WindowOf(std::uint64_t page, std::uint64_t size, std::uint64_t total);

// The previews a list page shows, and how many the whole list holds.
struct Previews {
  std::vector<models::ArticlePreview> list;
  std::uint64_t total = 0;
};

// A preview list's statements: the whole list, its count, one window.
struct ListReads {
  std::function<errors::Result<std::vector<models::ArticlePreview>>()> all;
  std::function<errors::Result<std::uint64_t>()> count;
  std::function<errors::Result<std::vector<models::ArticlePreview>>(std::uint64_t limit,
                                                                    std::uint64_t offset)>
      window;
};

// With `size` 0 the whole list, by its own statement alone; else the count,
// then page `number`: past the last page the not-found error, before the
// window's statement. A failing statement is logged and its error returned.
errors::Result<Previews> ReadPreviews(const web::Ctx& ctx, std::uint64_t size, std::uint64_t number,
                                      const ListReads& reads);

// The binding "pagination": the page's number, the count of pages, the
// total of previews and the addresses of the previous and next pages (absent
// on the first and the last).
void AddPagination(view::Map& bindings, std::string_view path, std::uint64_t page,
                   std::uint64_t size, std::uint64_t total);

}  // namespace handler::pagination
