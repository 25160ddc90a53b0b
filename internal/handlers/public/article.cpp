#include <chrono>

#include "common/db/rows.h"
#include "common/web/error.h"
#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/head.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/handlers/public/reading.h"
#include "internal/handlers/public/site.h"
#include "internal/helpers/request/request.h"
#include "internal/i18n/i18n.h"
#include "internal/mapper/mapper.h"

namespace handler {
namespace {

constexpr std::size_t kSidebarArticles = 3;
constexpr std::uint64_t kRelatedArticles = 3;

// The article under `url` and, read only with a site address (only the
// structured data shows it), its last change.
errors::Result<models::ArticleRevision> ArticleOf(const ArticleRepository& articles,
                                                  const web::Ctx& ctx, std::string_view url,
                                                  bool with_change) {
  if (with_change) return articles.GetRevisionByURL(ctx.Context(), url);
  auto article = articles.GetByURL(ctx.Context(), url);
  if (!article) return errors::Fail(std::move(article.error()));
  return models::ArticleRevision{std::move(*article), {}};
}

// The table of contents of a text with enough headings, and its reading
// time, both from the stored HTML.
void AddReadingAids(view::Map& bindings, const i18n::Lang& lang, std::string_view html) {
  const std::vector<reading::Heading> headings = reading::Headings(html);
  if (headings.size() >= reading::kContentsFrom) {
    view::List contents;
    for (const reading::Heading& heading : headings) {
      view::Map entry;
      entry.emplace("id", heading.id);
      entry.emplace("text", heading.text);
      entry.emplace("level", heading.level);
      contents.emplace_back(std::move(entry));
    }
    bindings.emplace("contents", std::move(contents));
  }
  if (const std::uint64_t minutes = reading::Minutes(html); minutes > 0) {
    bindings.emplace("readingTime", i18n::T(lang, "reading_time", std::to_string(minutes)));
  }
}

// The article page's bindings for a loaded article: the article, its
// reading aids and the sidebar's used tags and newest previews.
errors::Result<view::Map> ArticleBindings(const web::Ctx& ctx, const ArticleRepository& articles,
                                          const TagRepository& tags, const models::Article& article,
                                          const site::Settings& site) {
  const i18n::Lang lang = i18n::Language(ctx);
  dto::Article view_article = mapper::ToArticleDTO(ctx, article);

  auto used_tags = tags.GetAllUsed(ctx.Context());
  if (!used_tags) return errors::Fail(LogFailure(ctx, std::move(used_tags.error())));
  // The list's statement as it is; only the rows shown are read.
  auto previews = articles.GetFirstPreviews(ctx.Context(), kSidebarArticles);
  if (!previews) return errors::Fail(LogFailure(ctx, std::move(previews.error())));

  view::Map bindings;
  bindings.emplace("headTitle", site_page::HeadTitle(site, lang));
  site_page::AddBindings(bindings, site);
  bindings.emplace("headDescription", view_article.MetaDescription);
  bindings.emplace("headKeywords", view_article.MetaKeywords);
  bindings.emplace("pageTitle",
                   i18n::T(lang, "article_page_title", page::HtmlText(view_article.Title)));
  AddReadingAids(bindings, lang, article.Text);
  bindings.emplace("article", view::Value::Record(std::move(view_article)));
  bindings.emplace("sidebarArticles", view::Value::RecordList(mapper::ToArticlePreviewDTOList(
                                          ctx, std::move(*previews))));
  bindings.emplace("sidebarTags", view::Value::RecordList(mapper::ToTagDTOList(*used_tags)));
  return bindings;
}

}  // namespace

web::Handler ArticleHandler(std::shared_ptr<CacheService> cache,
                            std::shared_ptr<const ArticleRepository> articles,
                            std::shared_ptr<const TagRepository> tags, PageOptions options) {
  return [cache, articles, tags, options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    const std::string_view url = ctx.Params("article");
    const i18n::Lang lang = i18n::Language(ctx);
    return page::ServeCached(
        ctx, *cache, ArticlePageKey(lang.code, url), "article", [&]() -> errors::Result<view::Map> {
          // Not-found decisions come before any sidebar statement.
          const bool with_change = !options.site_url.empty();
          auto revision = ArticleOf(*articles, ctx, url, with_change);
          if (!revision) {
            if (errors::Is(revision.error(), db::kErrNoRows)) {
              return errors::Fail(web::NewError(404));
            }
            return errors::Fail(LogFailure(ctx, std::move(revision.error())));
          }
          const models::Article& article = revision->article;
          if (!article.IsActive) return errors::Fail(web::NewError(404));
          const auto site = site_page::CurrentOf(options.site);
          // Still to come: no reader sees it before its time.
          if (site->scheduling && article.PublishTime > std::chrono::system_clock::now()) {
            return errors::Fail(web::NewError(404));
          }
          auto bindings = ArticleBindings(ctx, *articles, *tags, article, *site);
          if (!bindings) return errors::Fail(std::move(bindings.error()));
          if (site->related_articles && options.related) {
            auto related = options.related->Related(ctx.Context(), article.ID, kRelatedArticles,
                                                    site->scheduling);
            if (!related) return errors::Fail(LogFailure(ctx, std::move(related.error())));
            bindings->emplace(
                "relatedArticles",
                view::Value::RecordList(mapper::ToArticlePreviewDTOList(ctx, std::move(*related))));
          }
          head::AddArticleHead(*bindings, options.site_url, *revision, *site);
          return bindings;
        });
  };
}

web::Handler ArticlePreviewHandler(std::shared_ptr<const ArticleRepository> articles,
                                   std::shared_ptr<const TagRepository> tags,
                                   std::shared_ptr<const SiteSettings> site) {
  return [articles, tags, site](web::Ctx& ctx) -> errors::Status {
    auto id = request::ConvertToUint64(ctx, "id");
    if (!id) return errors::Fail(LogFailure(ctx, std::move(id.error())));
    auto article = articles->GetByID(ctx.Context(), *id);
    if (!article) {
      if (errors::Is(article.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
      return errors::Fail(LogFailure(ctx, std::move(article.error())));
    }
    auto bindings = ArticleBindings(ctx, *articles, *tags, *article, *site_page::CurrentOf(site));
    if (!bindings) return errors::Fail(std::move(bindings.error()));
    // The layout shows the banner and asks search engines to stay away.
    bindings->emplace("draftPreview", true);
    // Never cached: the page shows the article as it is stored now.
    return ctx.Render("article", view::Value(std::move(*bindings)), page::kLayout);
  };
}

}  // namespace handler
