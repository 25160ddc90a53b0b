#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/head.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"

namespace handler {

web::Handler TagIndexHandler(std::shared_ptr<CacheService> cache,
                             std::shared_ptr<const TagIndexRepository> tags, PageOptions options) {
  return [cache, tags, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, TagIndexKey(lang.code), "tags", [&]() -> errors::Result<view::Map> {
          auto counts = tags->GetUsedCounts(ctx.Context());
          if (!counts) return errors::Fail(LogFailure(ctx, std::move(counts.error())));
          const auto site = site_page::CurrentOf(options.site);
          const std::string title = i18n::T(lang, "tags_page_title");
          const std::string description = i18n::T(lang, "tags_page_desc");
          view::List list;
          for (const models::TagCount& tag : *counts) {
            view::Map item;
            item.emplace("Tag", tag.Tag);
            item.emplace("path", head::TagPath(tag.URL));
            item.emplace("count", tag.Articles);
            list.emplace_back(std::move(item));
          }
          view::Map bindings;
          bindings.emplace("headTitle", site_page::HeadTitle(*site, lang));
          site_page::AddBindings(bindings, *site);
          bindings.emplace("pageTitle", title);
          bindings.emplace("indexPage", true);
          bindings.emplace("headDescription", description);
          bindings.emplace("tags", std::move(list));
          head::AddListHead(bindings, options.site_url, "/tags", title, description, site->image);
          return bindings;
        });
  };
}

}  // namespace handler
