// The blog's HTTP application: settings, middleware chain, static files,
// metrics page, public routes and the administration group.
#pragma once

#include <cstddef>
#include <memory>

#include "common/errors/errors.h"
#include "common/web/app.h"
#include "common/web/cors.h"
#include "common/web/tokencookie.h"
#include "internal/middleware/language/language.h"

namespace config {
class Service;
}
namespace db {
class DB;
}
namespace auth {
class Service;
}
namespace revocation {
class Service;
}
namespace cachesync {
class Service;
}
namespace ttl_memory_cache {
class Cache;
}
namespace media {
class FormsIndex;
}
namespace handler {
class PageCache;
class SiteSettings;
}  // namespace handler
namespace site {
class Service;
}
namespace pages {
class Directory;
}
namespace repositories {
class ArticleRepository;
class TagRepository;
class ArticleTagRepository;
class ArticleSourceRepository;
class RevisionRepository;
class UserRepository;
class TransactionManager;
class PageRepository;
}  // namespace repositories

namespace server {

// The largest picture upload when UPLOAD_MAX_BYTES is not set.
inline constexpr size_t kDefaultUploadMaxBytes = 10 * 1024 * 1024;

// The services the application hands to its handlers.
class ServiceProvider {
 public:
  virtual ~ServiceProvider() = default;
  virtual std::shared_ptr<repositories::ArticleRepository> ArticleRepository() const = 0;
  virtual std::shared_ptr<repositories::ArticleTagRepository> ArticleTagRepository() const = 0;
  virtual std::shared_ptr<repositories::ArticleSourceRepository> ArticleSourceRepository()
      const = 0;
  // The versions that saves of articles replaced.
  virtual std::shared_ptr<repositories::RevisionRepository> RevisionRepository() const = 0;
  virtual std::shared_ptr<const auth::Service> AuthService() const = 0;
  virtual std::shared_ptr<ttl_memory_cache::Cache> CacheService() const = 0;
  // The cache as the public pages use it; cachesync drops from the same one.
  virtual std::shared_ptr<handler::PageCache> PageCache() const = 0;
  // Drops what the administration changes, on every instance.
  virtual std::shared_ptr<cachesync::Service> CacheSync() const = 0;
  virtual std::shared_ptr<const config::Service> ConfigService() const = 0;
  // The connection pool the repositories share.
  virtual std::shared_ptr<const db::DB> Database() const = 0;
  virtual std::shared_ptr<const revocation::Service> RevocationService() const = 0;
  virtual std::shared_ptr<repositories::TagRepository> TagRepository() const = 0;
  virtual std::shared_ptr<const repositories::TransactionManager> TransactionManager() const = 0;
  virtual std::shared_ptr<repositories::UserRepository> UserRepository() const = 0;
  // The site's own choices: every page shows them, the site page sets them.
  virtual std::shared_ptr<site::Service> SiteService() const = 0;
  // The author's pages, and the addresses of the active ones in memory.
  virtual std::shared_ptr<repositories::PageRepository> PageRepository() const = 0;
  virtual std::shared_ptr<pages::Directory> PageDirectory() const = 0;
};

// Builds the application; fails for an invalid CORS_ALLOW_ORIGIN and for a
// media folder that cannot be made or written.
errors::Result<std::unique_ptr<web::App>> Init(const ServiceProvider& provider);

web::Config getConfig(const ServiceProvider& provider);
web::cors::Config getCORSConfig(const ServiceProvider& provider);
web::tokencookie::Config getJWTConfig(const ServiceProvider& provider);
std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider);
// The same, whose pages write uploads with the forms `forms` knows of.
std::shared_ptr<web::Views> getViewsEngine(const ServiceProvider& provider,
                                           std::shared_ptr<const media::FormsIndex> forms);
// The error pages; the upload route, which the editor's script calls, gets
// its refusals as JSON instead ({"error"} with the status), a body past its
// limit of `upload_max_bytes` included.
// The pages show the site's choices from `site` when there is one. A request
// refused before the language middleware ran (a body past its limit) is
// answered in the language `current` gives; without it, Russian.
web::ErrorHandler getErrorHandler(size_t upload_max_bytes = kDefaultUploadMaxBytes,
                                  std::shared_ptr<const handler::SiteSettings> site = nullptr,
                                  language::Source current = {});

// The language the site's pages are served in now: the site's choice when it
// names a language with a table, else Russian (language_choice.cpp).
language::Source CurrentLanguage(const ServiceProvider& provider);

}  // namespace server
