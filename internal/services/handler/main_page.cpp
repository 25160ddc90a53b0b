#include "internal/mapper/mapper.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/head.h"
#include "internal/services/handler/page.h"
#include "internal/services/handler/page_keys.h"
#include "internal/services/i18n/i18n.h"

namespace handler {

web::Handler MainPageHandler(std::shared_ptr<CacheService> cache,
                             std::shared_ptr<const ArticleRepository> articles,
                             PageOptions options) {
  return [cache, articles, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, MainPageKey(lang.code), "index", [&]() -> errors::Result<view::Map> {
          auto previews = articles->GetAllPreview(ctx.Context());
          if (!previews) return errors::Fail(page::LogFailure(ctx, std::move(previews.error())));
          view::Map bindings;
          bindings.emplace("headTitle", i18n::T(lang, "head_title"));
          bindings.emplace("pageTitle", i18n::T(lang, "main_page_title"));
          bindings.emplace("headDescription", i18n::T(lang, "main_page_desc"));
          bindings.emplace("headKeywords", i18n::T(lang, "main_page_keywords"));
          bindings.emplace(
              "articles", view::Value::RecordList(mapper::ToArticlePreviewDTOList(ctx, *previews)));
          head::AddListHead(bindings, options.site_url, "/", i18n::T(lang, "head_title"),
                            i18n::T(lang, "main_page_desc"));
          return bindings;
        });
  };
}

}  // namespace handler
