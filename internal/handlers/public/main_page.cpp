#include "common/web/error.h"
#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/head.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/handlers/public/pagination.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"

namespace handler {

web::Handler MainPageHandler(std::shared_ptr<CacheService> cache,
                             std::shared_ptr<const ArticleRepository> articles,
                             PageOptions options) {
  return [cache, articles, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const auto site = site_page::CurrentOf(options.site);
    const std::uint64_t page_size = site_page::PageSize(*site, options.page_size);
    const std::optional<std::uint64_t> number =
        page_size > 0 ? pagination::RequestedPage(ctx) : std::optional<std::uint64_t>(1);
    if (!number) return errors::Fail(web::NewError(404));
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, pagination::PageKey(MainPageKey(lang.code), *number), "index",
        [&]() -> errors::Result<view::Map> {
          const pagination::ListReads reads{[&] { return articles->GetAllPreview(ctx.Context()); },
                                            [&] { return articles->CountPreviews(ctx.Context()); },
                                            [&](std::uint64_t limit, std::uint64_t offset) {
                                              return articles->GetPreviewPage(ctx.Context(), limit,
                                                                              offset);
                                            }};
          auto previews = pagination::ReadPreviews(ctx, page_size, *number, reads);
          if (!previews) return errors::Fail(std::move(previews.error()));
          const std::string title = site_page::HeadTitle(*site, lang);
          const std::string description =
              site_page::Chosen(site->description, lang, "main_page_desc");
          view::Map bindings;
          bindings.emplace("headTitle", title);
          bindings.emplace("pageTitle", i18n::T(lang, "main_page_title"));
          bindings.emplace("headDescription", description);
          bindings.emplace("headKeywords",
                           site_page::Chosen(site->keywords, lang, "main_page_keywords"));
          site_page::AddBindings(bindings, *site);
          bindings.emplace("articles", view::Value::RecordList(mapper::ToArticlePreviewDTOList(
                                           ctx, std::move(previews->list))));
          head::AddListHead(bindings, options.site_url, pagination::PagePath("/", *number), title,
                            description, site->image);
          if (page_size > 0) {
            pagination::AddPagination(bindings, "/", *number, page_size, previews->total);
          }
          return bindings;
        });
  };
}

}  // namespace handler
