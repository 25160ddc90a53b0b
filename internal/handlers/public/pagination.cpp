#include "internal/handlers/public/pagination.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "common/web/error.h"
#include "internal/handlers/public/page.h"

namespace handler::pagination {
namespace {

std::uint64_t PageCount(std::uint64_t size, std::uint64_t total) {
  return std::max<std::uint64_t>(1, total / size + (total % size != 0 ? 1 : 0));
}

}  // namespace

std::optional<std::uint64_t> RequestedPage(const web::Ctx& ctx) {
  const auto text = ctx.Query("page");
  if (!text) return 1;
  if (text->empty() || text->front() == '0') return std::nullopt;
  std::uint64_t page = 0;
  const char* const end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, page);
  // Past the range of the count: past the last page too.
  if (error == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (error != std::errc() || stop != end) return std::nullopt;
  return page;
}

std::string PageKey(std::string first_page_key, std::uint64_t page) {
  if (page == 1) return first_page_key;
  return "page" + std::to_string(page) + ":" + first_page_key;
}

bool IsLaterPageKey(std::string_view key, std::string_view first_page_key) {
  constexpr std::string_view kPrefix = "page";
  if (!key.starts_with(kPrefix) || !key.ends_with(first_page_key)) return false;
  const std::string_view number =
      key.substr(kPrefix.size(), key.size() - kPrefix.size() - first_page_key.size());
  return number.size() >= 2 && number.back() == ':' &&
         std::all_of(number.begin(), number.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

std::string PagePath(std::string_view path, std::uint64_t page) {
  std::string address(path);
  if (page > 1) address.append("?page=").append(std::to_string(page));
  return address;
}

std::optional<Window> WindowOf(std::uint64_t page, std::uint64_t size, std::uint64_t total) {
  if (page < 1 || page > PageCount(size, total)) return std::nullopt;
  return Window{size, (page - 1) * size};
}

errors::Result<Previews> ReadPreviews(const web::Ctx& ctx, std::uint64_t size, std::uint64_t number,
                                      const ListReads& reads) {
  if (size == 0) {
    auto all = reads.all();
    if (!all) return errors::Fail(LogFailure(ctx, std::move(all.error())));
    const std::uint64_t total = all->size();
    return Previews{std::move(*all), total};
  }
  const auto total = reads.count();
  if (!total) return errors::Fail(LogFailure(ctx, total.error()));
  const auto window = WindowOf(number, size, *total);
  if (!window) return errors::Fail(web::NewError(404));
  auto list = reads.window(window->limit, window->offset);
  if (!list) return errors::Fail(LogFailure(ctx, std::move(list.error())));
  return Previews{std::move(*list), *total};
}

void AddPagination(view::Map& bindings, std::string_view path, std::uint64_t page,
                   std::uint64_t size, std::uint64_t total) {
  const std::uint64_t pages = PageCount(size, total);
  view::Map pagination;
  pagination.emplace("page", page);
  pagination.emplace("pages", pages);
  pagination.emplace("total", total);
  if (page > 1) pagination.emplace("prevURL", PagePath(path, page - 1));
  if (page < pages) pagination.emplace("nextURL", PagePath(path, page + 1));
  bindings.emplace("pagination", std::move(pagination));
}

}  // namespace handler::pagination
