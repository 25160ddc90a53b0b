#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/mapper/mapper.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/head.h"
#include "internal/services/handler/page.h"
#include "internal/services/handler/page_keys.h"
#include "internal/services/i18n/i18n.h"

namespace handler {

web::Handler TagHandler(std::shared_ptr<CacheService> cache,
                        std::shared_ptr<const ArticleRepository> articles,
                        std::shared_ptr<const TagRepository> tags, PageOptions options) {
  return [cache, articles, tags, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const std::string_view url = ctx.Params("tag");
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, TagPageKey(lang.code, url), "tag", [&]() -> errors::Result<view::Map> {
          auto tag = tags->GetByURL(ctx.Context(), url);
          if (!tag) {
            if (errors::Is(tag.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
            return errors::Fail(page::LogFailure(ctx, std::move(tag.error())));
          }
          auto previews = articles->GetPreviewByTagID(ctx.Context(), tag->ID);
          if (!previews) return errors::Fail(page::LogFailure(ctx, std::move(previews.error())));
          view::Map bindings;
          bindings.emplace("headTitle", i18n::T(lang, "head_title"));
          bindings.emplace("pageTitle", i18n::T(lang, "tag_page_title", page::HtmlText(tag->Tag)));
          // The templates escape these two where they print them.
          bindings.emplace("headDescription", i18n::T(lang, "tag_page_desc", tag->Tag));
          bindings.emplace("headKeywords", i18n::T(lang, "tag_page_keywords", tag->Tag));
          bindings.emplace(
              "articles", view::Value::RecordList(mapper::ToArticlePreviewDTOList(ctx, *previews)));
          const std::string path = head::TagPath(tag->URL);
          bindings.emplace("tagFeedPath", path + "/rss.xml");
          head::AddListHead(bindings, options.site_url, path, tag->Tag,
                            i18n::T(lang, "tag_page_desc", tag->Tag));
          return bindings;
        });
  };
}

}  // namespace handler
