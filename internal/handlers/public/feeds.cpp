#include "internal/handlers/public/feeds.h"

#include <algorithm>
#include <map>

#include "common/db/rows.h"
#include "common/web/error.h"
#include "common/web/origin.h"
#include "internal/handlers/public/feed_format.h"
#include "internal/handlers/public/head.h"
#include "internal/handlers/public/json_feed.h"
#include "internal/handlers/public/page.h"
#include "internal/handlers/public/page_keys.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"

namespace handler {
namespace {

constexpr std::string_view kRssType = "application/rss+xml; charset=utf-8";
constexpr std::string_view kAtomType = "application/atom+xml; charset=utf-8";
constexpr std::string_view kXmlType = "application/xml; charset=utf-8";
constexpr std::string_view kJsonFeedType = "application/feed+json; charset=utf-8";

std::string ArticleLink(std::string_view base, std::string_view url) {
  return std::string(base) + "/article/" + feed::PathSegment(url);
}

std::string TagLink(std::string_view base, std::string_view url) {
  return std::string(base) + "/tag/" + feed::PathSegment(url);
}

// The channel of `articles`, each with its tags as categories and, for the
// rows that carry one, its picture.
template <class Article>
errors::Result<feed::Channel> ChannelOf(const web::Ctx& ctx, const FeedSources& sources,
                                        const std::string& base,
                                        const std::vector<Article>& articles,
                                        feed::Channel channel) {
  std::vector<std::uint64_t> ids;
  for (const auto& article : articles) ids.push_back(article.ID);
  auto tags = sources.article_tags->GetNamesByArticleIDs(ctx.Context(), ids);
  if (!tags) return errors::Fail(LogFailure(ctx, std::move(tags.error())));
  std::map<std::uint64_t, std::vector<std::string>> categories;
  for (auto& tag : *tags) categories[tag.ArticleID].push_back(std::move(tag.Tag));

  channel.updated = std::chrono::system_clock::now();
  for (const auto& article : articles) {
    feed::Entry entry;
    entry.title = article.Title;
    entry.link = ArticleLink(base, article.URL);
    entry.published = article.PublishTime;
    entry.updated = std::max(article.UpdatedAt, article.PublishTime);
    entry.summary = article.PreviewText.Valid ? article.PreviewText.String : "";
    entry.html = feed::AbsoluteLinks(article.Text, base);
    if (auto found = categories.find(article.ID); found != categories.end()) {
      entry.categories = std::move(found->second);
    }
    if constexpr (requires { article.Image; }) {
      if (article.Image.Valid) {
        entry.image =
            head::AbsoluteImage(base, head::ArticlePath(article.URL), article.Image.String);
      }
    }
    channel.entries.push_back(std::move(entry));
  }
  if (!channel.entries.empty()) {
    channel.updated = std::max_element(channel.entries.begin(), channel.entries.end(),
                                       [](const feed::Entry& a, const feed::Entry& b) {
                                         return a.updated < b.updated;
                                       })
                          ->updated;
  }
  return channel;
}

// The feeds' author: the one the author named, else the blog's title.
std::string FeedAuthor(const site::Settings& site, const i18n::Lang& lang) {
  return site.author_name.empty() ? site_page::HeadTitle(site, lang) : site.author_name;
}

feed::Channel SiteChannel(const i18n::Lang& lang, const std::string& base,
                          std::string_view self_path, const site::Settings& site) {
  feed::Channel channel;
  channel.title = site_page::HeadTitle(site, lang);
  channel.description = site_page::Chosen(site.description, lang, "main_page_desc");
  channel.page = base + "/";
  channel.self = base + std::string(self_path);
  channel.author = FeedAuthor(site, lang);
  channel.language = lang.code;
  return channel;
}

// The site's own addresses the menu leads to (a page such as /about), each
// once and after what the sitemap lists already.
void AddMenuPages(std::vector<feed::SitemapURL>& urls, const std::string& base,
                  const site::Settings& site) {
  for (const site::MenuItem& item : site.menu) {
    if (item.kind != site::MenuKind::kPage || !item.target.starts_with('/') ||
        item.target.starts_with("//")) {
      continue;
    }
    std::string loc = base + item.target;
    const bool listed = std::any_of(urls.begin(), urls.end(),
                                    [&](const feed::SitemapURL& url) { return url.loc == loc; });
    if (!listed) urls.push_back({std::move(loc), std::nullopt});
  }
}

using Writer = std::string (*)(const feed::Channel&);

web::Handler SiteFeed(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                      FeedOptions options, std::string (*key)(std::string_view),
                      std::string_view self_path, std::string_view content_type, Writer write) {
  return [=](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string base = SiteAddress(ctx, options.site_url);
    const DocumentPlace place{key(lang.code), base, content_type};
    return ServeDocument(ctx, *cache, place, options.clock, [&]() -> errors::Result<std::string> {
      auto articles = sources.articles->GetFeed(ctx.Context(), options.size);
      if (!articles) return errors::Fail(LogFailure(ctx, std::move(articles.error())));
      auto channel =
          ChannelOf(ctx, sources, base, *articles,
                    SiteChannel(lang, base, self_path, *site_page::CurrentOf(options.site)));
      if (!channel) return errors::Fail(std::move(channel.error()));
      return write(*channel);
    });
  };
}

}  // namespace

std::string SiteAddress(const web::Ctx& ctx, const std::string& site_url) {
  if (!site_url.empty()) return site_url;
  const std::string_view host = ctx.Get("Host");
  if (host.empty()) return "http://localhost";
  const auto origin = web::ParseOrigin("http://" + std::string(host));
  return origin ? origin->Text() : "http://localhost";
}

web::Handler RssHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                        FeedOptions options) {
  return SiteFeed(std::move(cache), std::move(sources), std::move(options), RssKey, "/rss.xml",
                  kRssType, feed::Rss);
}

web::Handler AtomHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                         FeedOptions options) {
  return SiteFeed(std::move(cache), std::move(sources), std::move(options), AtomKey, "/atom.xml",
                  kAtomType, feed::Atom);
}

web::Handler TagRssHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                           FeedOptions options) {
  return [=](web::Ctx& ctx) -> errors::Status {
    const std::string url(ctx.Params("tag"));
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string base = SiteAddress(ctx, options.site_url);
    // A site address holds no space, so the pair names one document.
    const DocumentPlace place{TagRssKey(lang.code), base + " " + url, kRssType};
    return ServeDocument(ctx, *cache, place, options.clock, [&]() -> errors::Result<std::string> {
      auto tag = sources.tags->GetByURL(ctx.Context(), url);
      if (!tag) {
        if (errors::Is(tag.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
        return errors::Fail(LogFailure(ctx, std::move(tag.error())));
      }
      auto articles = sources.articles->GetFeedByTagID(ctx.Context(), tag->ID, options.size);
      if (!articles) return errors::Fail(LogFailure(ctx, std::move(articles.error())));
      const auto site = site_page::CurrentOf(options.site);
      feed::Channel channel;
      channel.title = site_page::HeadTitle(*site, lang) + ": " + tag->Tag;
      channel.description = i18n::T(lang, "tag_page_desc", tag->Tag);
      channel.page = TagLink(base, tag->URL);
      channel.self = channel.page + "/rss.xml";
      channel.author = FeedAuthor(*site, lang);
      channel.language = lang.code;
      auto built = ChannelOf(ctx, sources, base, *articles, std::move(channel));
      if (!built) return errors::Fail(std::move(built.error()));
      return feed::Rss(*built);
    });
  };
}

namespace {

// The language the site page chose, else the request's.
std::string FeedLanguage(const site::Settings& site, const i18n::Lang& lang) {
  return site.language.empty() ? lang.code : site.language;
}

}  // namespace

web::Handler JsonFeedHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                             FeedOptions options) {
  return [=](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string base = SiteAddress(ctx, options.site_url);
    const DocumentPlace place{JsonFeedKey(lang.code), base, kJsonFeedType};
    return ServeDocument(ctx, *cache, place, options.clock, [&]() -> errors::Result<std::string> {
      auto items = sources.items->GetFeedItems(ctx.Context(), options.size);
      if (!items) return errors::Fail(LogFailure(ctx, std::move(items.error())));
      const auto site = site_page::CurrentOf(options.site);
      feed::Channel channel = SiteChannel(lang, base, "/feed.json", *site);
      channel.language = FeedLanguage(*site, lang);
      auto built = ChannelOf(ctx, sources, base, *items, std::move(channel));
      if (!built) return errors::Fail(std::move(built.error()));
      return feed::JsonFeed(*built);
    });
  };
}

web::Handler TagJsonFeedHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                                FeedOptions options) {
  return [=](web::Ctx& ctx) -> errors::Status {
    const std::string url(ctx.Params("tag"));
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string base = SiteAddress(ctx, options.site_url);
    const DocumentPlace place{TagJsonFeedKey(lang.code), base + " " + url, kJsonFeedType};
    return ServeDocument(ctx, *cache, place, options.clock, [&]() -> errors::Result<std::string> {
      auto tag = sources.tags->GetByURL(ctx.Context(), url);
      if (!tag) {
        if (errors::Is(tag.error(), db::kErrNoRows)) return errors::Fail(web::NewError(404));
        return errors::Fail(LogFailure(ctx, std::move(tag.error())));
      }
      auto items = sources.items->GetFeedItemsByTagID(ctx.Context(), tag->ID, options.size);
      if (!items) return errors::Fail(LogFailure(ctx, std::move(items.error())));
      const auto site = site_page::CurrentOf(options.site);
      feed::Channel channel;
      channel.title = site_page::HeadTitle(*site, lang) + ": " + tag->Tag;
      channel.description = i18n::T(lang, "tag_page_desc", tag->Tag);
      channel.page = TagLink(base, tag->URL);
      channel.self = channel.page + "/feed.json";
      channel.author = FeedAuthor(*site, lang);
      channel.language = FeedLanguage(*site, lang);
      auto built = ChannelOf(ctx, sources, base, *items, std::move(channel));
      if (!built) return errors::Fail(std::move(built.error()));
      return feed::JsonFeed(*built);
    });
  };
}

web::Handler SitemapHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                            FeedOptions options) {
  return [=](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    const std::string base = SiteAddress(ctx, options.site_url);
    const DocumentPlace place{SitemapKey(lang.code), base, kXmlType};
    return ServeDocument(ctx, *cache, place, options.clock, [&]() -> errors::Result<std::string> {
      auto articles = sources.articles->GetAllStamps(ctx.Context());
      if (!articles) return errors::Fail(LogFailure(ctx, std::move(articles.error())));
      auto tags = sources.tags->GetAllUsed(ctx.Context());
      if (!tags) return errors::Fail(LogFailure(ctx, std::move(tags.error())));
      std::vector<feed::SitemapURL> urls;
      urls.push_back({base + "/", std::nullopt});
      for (const auto& article : *articles) {
        urls.push_back({ArticleLink(base, article.URL), article.UpdatedAt});
        if (!urls.front().lastmod || *urls.front().lastmod < article.UpdatedAt) {
          urls.front().lastmod = article.UpdatedAt;
        }
      }
      for (const auto& tag : *tags) urls.push_back({TagLink(base, tag.URL), std::nullopt});
      urls.push_back({base + "/archive", urls.front().lastmod});
      urls.push_back({base + "/tags", std::nullopt});
      AddMenuPages(urls, base, *site_page::CurrentOf(options.site));
      if (sources.pages) {
        for (const auto& page : *sources.pages->Stamps()) {
          urls.push_back({base + "/" + feed::PathSegment(page.URL), page.UpdatedAt});
        }
      }
      return feed::Sitemap(urls);
    });
  };
}

web::Handler RobotsHandler(FeedOptions options) {
  return [options = std::move(options)](web::Ctx& ctx) -> errors::Status {
    // A few bytes made for each request: hashed here, too short to compress.
    page::SendPublic(
        ctx,
        web::Representation::Make(feed::Robots(SiteAddress(ctx, options.site_url) + "/sitemap.xml"),
                                  web::kTextPlain, web::Representation::kAsIs),
        web::kTextPlain);
    return {};
  };
}

}  // namespace handler
