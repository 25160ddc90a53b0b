// What readers' tools fetch: the RSS, Atom and JSON feeds of the newest
// articles, the RSS and JSON feeds of one tag, the sitemap and robots.txt. Links are absolute:
// from SITE_URL, else from the request's Host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/web/ctx.h"
#include "internal/handlers/public/documents.h"
#include "internal/ports/public.h"
#include "internal/ports/site.h"

namespace handler {

inline constexpr std::uint64_t kDefaultFeedSize = 20;

struct FeedOptions {
  std::string site_url;  // SITE_URL as an origin ("https://blog.example"); empty: absent
  std::uint64_t size = kDefaultFeedSize;
  DocumentClock clock;
  // The site's choices (name, description, author, menu); null: none made.
  std::shared_ptr<const SiteSettings> site;
};

// The feeds' and the sitemap's reads.
struct FeedSources {
  std::shared_ptr<const FeedRepository> articles;
  std::shared_ptr<const FeedTagRepository> article_tags;
  std::shared_ptr<const TagRepository> tags;
  // The author's active pages, listed by the sitemap from memory; none when
  // null.
  std::shared_ptr<const PageDirectory> pages = nullptr;
  // The JSON feeds' reads, with each article's picture.
  std::shared_ptr<const FeedItemRepository> items = nullptr;
};

web::Handler RssHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                        FeedOptions options);
web::Handler AtomHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                         FeedOptions options);
// Route parameter "tag"; a tag that does not exist is not found.
web::Handler TagRssHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                           FeedOptions options);
// The JSON Feed of the newest articles and of one tag (route parameter
// "tag"), kept and dropped with the RSS feeds; they need sources.items.
web::Handler JsonFeedHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                             FeedOptions options);
web::Handler TagJsonFeedHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                                FeedOptions options);
web::Handler SitemapHandler(std::shared_ptr<DocumentCache> cache, FeedSources sources,
                            FeedOptions options);
web::Handler RobotsHandler(FeedOptions options);

// The address absolute links start with: SITE_URL, else http:// and the
// request's Host when it is a valid host[:port], else http://localhost.
std::string SiteAddress(const web::Ctx& ctx, const std::string& site_url);

}  // namespace handler
