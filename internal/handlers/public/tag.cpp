#include "common/db/rows.h"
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

web::Handler TagHandler(std::shared_ptr<CacheService> cache,
                        std::shared_ptr<const ArticleRepository> articles,
                        std::shared_ptr<const TagRepository> tags, PageOptions options) {
  return [cache, articles, tags, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const auto site = site_page::CurrentOf(options.site);
    const std::uint64_t page_size = site_page::PageSize(*site, options.page_size);
    const std::optional<std::uint64_t> number =
        page_size > 0 ? pagination::RequestedPage(ctx) : std::optional<std::uint64_t>(1);
    if (!number) return errors::Fail(web::NewError(404));
    const std::string_view url = ctx.Params("tag");
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, pagination::PageKey(TagPageKey(lang.code, url), *number), "tag",
        [&]() -> errors::Result<view::Map> {
          auto tag = tags->GetByURL(ctx.Context(), url);
          if (!tag) {
            if (errors::Is(tag.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
            return errors::Fail(LogFailure(ctx, std::move(tag.error())));
          }
          const pagination::ListReads reads{
              [&] { return articles->GetPreviewByTagID(ctx.Context(), tag->ID); },
              [&] { return articles->CountPreviewsByTagID(ctx.Context(), tag->ID); },
              [&](std::uint64_t limit, std::uint64_t offset) {
                return articles->GetPreviewPageByTagID(ctx.Context(), tag->ID, limit, offset);
              }};
          auto previews = pagination::ReadPreviews(ctx, page_size, *number, reads);
          if (!previews) return errors::Fail(std::move(previews.error()));
          view::Map bindings;
          bindings.emplace("headTitle", site_page::HeadTitle(*site, lang));
          site_page::AddBindings(bindings, *site);
          bindings.emplace("pageTitle", i18n::T(lang, "tag_page_title", page::HtmlText(tag->Tag)));
          // The templates escape these two where they print them.
          bindings.emplace("headDescription", i18n::T(lang, "tag_page_desc", tag->Tag));
          bindings.emplace("headKeywords", i18n::T(lang, "tag_page_keywords", tag->Tag));
          bindings.emplace("articles", view::Value::RecordList(mapper::ToArticlePreviewDTOList(
                                           ctx, std::move(previews->list))));
          const std::string path = head::TagPath(tag->URL);
          bindings.emplace("tagFeedPath", path + "/rss.xml");
          bindings.emplace("tagJsonFeedPath", path + "/feed.json");
          head::AddListHead(bindings, options.site_url, pagination::PagePath(path, *number),
                            tag->Tag, i18n::T(lang, "tag_page_desc", tag->Tag), site->image);
          if (page_size > 0) {
            pagination::AddPagination(bindings, path, *number, page_size, previews->total);
          }
          return bindings;
        });
  };
}

}  // namespace handler
