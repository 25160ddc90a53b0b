#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/handlers/public/feed_format.h"
#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/head.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"
#include "internal/ports/pages.h"

namespace handler {
namespace {

// The bindings of an active page: the layout's head texts, the page itself
// and what link previews read.
view::Map SitePageBindings(const web::Ctx& ctx, const models::Page& page, std::string_view site_url,
                           const site::Settings& site) {
  const i18n::Lang lang = i18n::Language(ctx);
  dto::Page view_page = mapper::ToPageDTO(ctx, page);
  view::Map bindings;
  bindings.emplace("headTitle", site_page::HeadTitle(site, lang));
  site_page::AddBindings(bindings, site);
  bindings.emplace("headDescription", view_page.MetaDescription);
  bindings.emplace("headKeywords", std::string());
  bindings.emplace("pageTitle", view_page.Title);
  head::AddListHead(bindings, site_url, "/" + feed::PathSegment(page.URL), view_page.Title,
                    view_page.MetaDescription);
  bindings.emplace("sitePage", view::Value::Record(std::move(view_page)));
  return bindings;
}

}  // namespace

web::Handler PageHandler(std::shared_ptr<CacheService> cache,
                         std::shared_ptr<const PageRepository> pages, PageOptions options) {
  return [cache, pages, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const std::string_view url = ctx.Params("page");
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(ctx, *cache, pages::PageKey(lang.code, url), "page",
                             [&]() -> errors::Result<view::Map> {
                               auto found = pages->GetByURL(ctx.Context(), url);
                               if (!found) {
                                 // Gone or unpublished since the addresses were read.
                                 if (errors::Is(found.error(), db::kErrNoRows)) {
                                   return errors::Fail(web::NewError(404));
                                 }
                                 return errors::Fail(LogFailure(ctx, std::move(found.error())));
                               }
                               if (!found->IsActive) return errors::Fail(web::NewError(404));
                               return SitePageBindings(ctx, *found, options.site_url,
                                                       *site_page::CurrentOf(options.site));
                             });
  };
}

}  // namespace handler
