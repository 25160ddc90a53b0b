#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/mapper/mapper.h"
#include "internal/services/handler/handler.h"
#include "internal/services/handler/page.h"
#include "internal/services/handler/page_keys.h"
#include "internal/services/i18n/i18n.h"

namespace handler {
namespace {

constexpr std::size_t kSidebarArticles = 3;

}  // namespace

web::Handler ArticleHandler(std::shared_ptr<CacheService> cache,
                            std::shared_ptr<const ArticleRepository> articles,
                            std::shared_ptr<const TagRepository> tags) {
  return [cache, articles, tags](web::Ctx& ctx) -> errors::Status {
    const std::string_view url = ctx.Params("article");
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, ArticlePageKey(lang.code, url), "article", [&]() -> errors::Result<view::Map> {
          // Not-found decisions come before any sidebar statement.
          auto article = articles->GetByURL(ctx.Context(), url);
          if (!article) {
            if (errors::Is(article.error(), db::kErrNoRows)) {
              return errors::Fail(web::NewError(404));
            }
            return errors::Fail(page::LogFailure(ctx, std::move(article.error())));
          }
          if (!article->IsActive) return errors::Fail(web::NewError(404));
          dto::Article view_article = mapper::ToArticleDTO(ctx, *article);

          auto used_tags = tags->GetAllUsed(ctx.Context());
          if (!used_tags) return errors::Fail(page::LogFailure(ctx, std::move(used_tags.error())));
          // The list's statement as it is; only the rows shown are read.
          auto previews = articles->GetFirstPreviews(ctx.Context(), kSidebarArticles);
          if (!previews) return errors::Fail(page::LogFailure(ctx, std::move(previews.error())));

          view::Map bindings;
          bindings.emplace("headTitle", i18n::T(lang, "head_title"));
          bindings.emplace("headDescription", view_article.MetaDescription);
          bindings.emplace("headKeywords", view_article.MetaKeywords);
          bindings.emplace("pageTitle",
                           i18n::T(lang, "article_page_title", page::HtmlText(view_article.Title)));
          bindings.emplace("article", view::Value::Record(std::move(view_article)));
          bindings.emplace("sidebarArticles", view::Value::RecordList(
                                                  mapper::ToArticlePreviewDTOList(ctx, *previews)));
          bindings.emplace("sidebarTags",
                           view::Value::RecordList(mapper::ToTagDTOList(*used_tags)));
          return bindings;
        });
  };
}

}  // namespace handler
