#include "internal/server/server.h"

#include <algorithm>
#include <array>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <source_location>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/db/db.h"
#include "common/jwt/jwt.h"
#include "common/logger/logger.h"
#include "common/markdown/markdown.h"
#include "common/text/ascii.h"
#include "common/web/basicauth.h"
#include "common/web/csrf.h"
#include "common/web/limiter.h"
#include "common/web/monitor.h"
#include "common/web/origin.h"
#include "common/web/recover.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/public/feeds.h"
#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/health.h"
#include "internal/handlers/public/page_cache.h"
#include "internal/handlers/public/search.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"
#include "internal/middleware/language/language.h"
#include "internal/repositories/article_repository.h"
#include "internal/repositories/article_source_repository.h"
#include "internal/repositories/article_tag_repository.h"
#include "internal/repositories/page_repository.h"
#include "internal/repositories/revision_repository.h"
#include "internal/repositories/search_repository.h"
#include "internal/repositories/tag_repository.h"
#include "internal/repositories/transaction_manager.h"
#include "internal/repositories/user_repository.h"
#include "internal/services/auth/service.h"
#include "internal/services/cachesync/service.h"
#include "internal/services/config/config.h"
#include "internal/services/conversion/pool.h"
#include "internal/services/media/library.h"
#include "internal/services/pages/directory.h"
#include "internal/services/revocation/service.h"
#include "internal/services/site/service.h"

namespace server {
namespace {

// Without STATIC_DIR, relative to a process started in cmd/app.
constexpr const char* kStaticDir = "../../web";
using media::kDefaultMediaDir;
using media::kMediaPrefix;
// The upload's body may exceed its file by the multipart framing.
constexpr size_t kMultipartAllowance = 64 * 1024;
constexpr std::string_view kLoginPath = "/admin/login";

// Article bodies are the author's own HTML and may embed what the author
// chooses, so the public default only stops plugins, a foreign <base> and
// framing by other sites.
constexpr std::string_view kDefaultPublicCSP =
    "object-src 'none'; base-uri 'self'; frame-ancestors 'self'";
// The administration runs no inline code and loads nothing from elsewhere
// but cover images, so an injected script or style has nowhere to run. The
// editor's preview, a sandboxed frame that inherits this policy, shows the
// video frames an article embeds.
constexpr std::string_view kAdminCSP =
    "default-src 'self'; img-src 'self' data: https:; frame-src https:; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";

// The static folder of THEME_DIR ("" without one); a THEME_DIR that is not a
// folder ends start-up, since the look the operator chose would be lost.
errors::Result<std::filesystem::path> ThemeStatic(const config::Service& cfg) {
  if (cfg.ThemeDir().empty()) return std::filesystem::path();
  std::error_code ec;
  if (!std::filesystem::is_directory(cfg.ThemeDir(), ec)) {
    return errors::Fail("theme folder " + cfg.ThemeDir() + ": " +
                        (ec ? ec.message() : std::string("not a folder")));
  }
  return std::filesystem::path(cfg.ThemeDir()) / "web";
}

std::filesystem::path MediaDir(const config::Service& cfg) {
  return cfg.MediaDir().empty() ? kDefaultMediaDir : cfg.MediaDir();
}

size_t UploadMaxBytes(const config::Service& cfg) {
  return cfg.UploadMaxBytes() != 0 ? cfg.UploadMaxBytes() : kDefaultUploadMaxBytes;
}

// SITE_URL (checked at start-up) as an origin, the feed length and the
// lifetime the feeds' documents share with the pages.
handler::FeedOptions FeedOptionsOf(const config::Service& cfg) {
  handler::FeedOptions options;
  if (const auto site = web::ParseOrigin(cfg.SiteURL())) options.site_url = site->Text();
  if (cfg.FeedSize() > 0) options.size = cfg.FeedSize();
  options.clock.lifetime = cfg.CacheDefaultDuration();
  return options;
}

// How long /readyz waits for the database's answer.
constexpr std::chrono::milliseconds kReadinessBound = std::chrono::seconds(1);

// ACCESS_LOG_ENABLED: one INFO record "request" per answer, with the
// request's id from its context; the probes are left out.
web::AccessLog AccessLogOf(const config::Service& cfg) {
  if (!cfg.AccessLogEnabled()) return {};
  return [](const web::Ctx& ctx, const web::Access& access) {
    const logger::Logger& log = logger::Default();
    if (handler::IsProbe(ctx) || !log.Enabled(logger::kInfo)) return;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(access.duration);
    const std::array<logger::Attr, 6> attrs{{
        {"method", boost::json::string(ctx.Method())},
        {"path", boost::json::string(ctx.Path())},
        {"status", access.status},
        {"bytes", access.bytes},
        {"duration_ms", static_cast<double>(micros.count()) / 1000.0},
        {"ip", boost::json::string(ctx.IP())},
    }};
    log.Log(ctx.Context(), logger::kInfo, "request", attrs, std::source_location::current());
  };
}

// The probes, outside the limiters (those guard the sign-in and the metrics
// only). /readyz pings on the handler pool: a silent database blocks it.
void RegisterProbes(web::App& app, std::shared_ptr<const db::DB> database) {
  app.Get("/healthz", web::Placement::kIoThread, handler::HealthHandler());
  auto readiness = std::make_shared<const handler::Readiness>(
      [database = std::move(database)](const context::Context& ctx) -> errors::Status {
        auto rows = database->Query(ctx, "SELECT 1", {});
        if (!rows) return std::unexpected(std::move(rows.error()));
        return {};
      },
      kReadinessBound);
  app.Get("/readyz",
          handler::ReadyHandler(std::move(readiness), [&app] { return app.Draining(); }));
}

// Cache hits are answered on the IO thread; a miss reads the database on a
// fiber of that thread (web::Placement::kFiber).
void RegisterPublicRoutes(web::App& app, const ServiceProvider& p) {
  handler::FeedOptions options = FeedOptionsOf(*p.ConfigService());
  options.site = p.SiteService();
  const handler::PageOptions pages{options.site_url, p.ConfigService()->PageSize(), p.SiteService(),
                                   p.SearchRepository()};
  const auto cache = p.PageCache();
  const auto articles = p.ArticleRepository();
  const auto tags = p.TagRepository();
  constexpr web::Placement on_fiber = web::Placement::kFiber;
  app.Get("/", on_fiber, handler::MainPageHandler(cache, articles, pages));
  app.Get("/tag/:tag", on_fiber, handler::TagHandler(cache, articles, tags, pages));
  app.Get("/article/:article", on_fiber, handler::ArticleHandler(cache, articles, tags, pages));
  app.Get("/archive", on_fiber, handler::ArchiveHandler(cache, articles, pages));
  app.Get("/tags", on_fiber, handler::TagIndexHandler(cache, tags, pages));

  const handler::FeedSources sources{articles, tags, tags, p.PageDirectory(), articles};
  app.Get("/rss.xml", on_fiber, handler::RssHandler(cache, sources, options));
  app.Get("/atom.xml", on_fiber, handler::AtomHandler(cache, sources, options));
  app.Get("/tag/:tag/rss.xml", on_fiber, handler::TagRssHandler(cache, sources, options));
  app.Get("/feed.json", on_fiber, handler::JsonFeedHandler(cache, sources, options));
  app.Get("/tag/:tag/feed.json", on_fiber, handler::TagJsonFeedHandler(cache, sources, options));
  app.Get("/sitemap.xml", on_fiber, handler::SitemapHandler(cache, sources, options));
  app.Get("/robots.txt", web::Placement::kIoThread, handler::RobotsHandler(options));
  app.Get("/search", on_fiber, handler::SearchHandler(p.SearchRepository(), pages));
  app.Get("/opensearch.xml", web::Placement::kIoThread,
          handler::OpenSearchHandler(options.site_url, options.site));
}

// Administration pages, error pages and redirects included: never framed,
// never kept by a browser or proxy cache, under the strict policy.
web::Handler AdminHeaders() {
  return [](web::Ctx& ctx) {
    ctx.Set("X-Frame-Options", "DENY");
    ctx.Set("Cache-Control", "no-store");
    ctx.Set("Content-Security-Policy", kAdminCSP);
    return ctx.Next();
  };
}

// On every response, static files and refusals too; the administration's
// own policy replaces the public one.
std::vector<std::pair<std::string, std::string>> DefaultHeaders(const config::Service& cfg) {
  const std::string_view csp = cfg.PublicCSP().empty() ? kDefaultPublicCSP : cfg.PublicCSP();
  std::vector<std::pair<std::string, std::string>> headers = {
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "strict-origin-when-cross-origin"},
      {"Content-Security-Policy", std::string(csp)},
  };
  // Browsers that have seen the site over TLS never try it in clear text
  // for a year, so no one on the way can strip TLS from a later visit.
  if (cfg.TLSEnabled()) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

// "45 секунд", "2 минуты": how long a client waits, in the largest unit
// that keeps it a whole number of units, rounded up.
std::string WaitText(const i18n::Lang& lang, int64_t seconds) {
  const bool in_minutes = seconds >= 120;
  const int64_t n = in_minutes ? (seconds + 59) / 60 : std::max<int64_t>(seconds, 1);
  // The Russian plural forms: 1, 21 ...; 2-4, 22-24 ...; the rest.
  const int64_t last = n % 10;
  const int64_t last_two = n % 100;
  const char* form = last == 1 && last_two != 11                                  ? "one"
                     : last >= 2 && last <= 4 && (last_two < 12 || last_two > 14) ? "few"
                                                                                  : "many";
  return i18n::T(lang, std::string(in_minutes ? "wait_minutes_" : "wait_seconds_") + form,
                 std::to_string(n));
}

// The sign-in's refusal as a page of the site, in its layout and language,
// saying when to try again.
errors::Status TooManyAttemptsPage(web::Ctx& ctx, int64_t retry_after, const site::Settings& site) {
  const i18n::Lang lang = i18n::Language(ctx);
  view::Map bindings;
  bindings.emplace("pageTitle", i18n::T(lang, "too_many_attempts_title"));
  bindings.emplace("code", 429);
  bindings.emplace("text", i18n::T(lang, "too_many_attempts_desc", WaitText(lang, retry_after)));
  bindings.emplace("headTitle", handler::site_page::HeadTitle(site, lang));
  handler::site_page::AddBindings(bindings, site);
  return ctx.Render("error", view::Value(std::move(bindings)), "_layout");
}

// The sign-in limits in front of one handler that checks a password: a
// guard on the request's head and a counter just before the handler.
struct GuessLimiter {
  web::Handler guard;
  web::Handler counter;
};

// A limiter with the sign-in settings and counters of its own: each place
// that checks a password is limited per client. By default every request
// counts; with LOGIN_RATE_LIMITER_COUNTS=failures only a refused password
// does (a submission answered with its form again rather than a redirect),
// so reading the page and signing in never lock the author out.
GuessLimiter PasswordGuessLimiter(const config::Service& cfg,
                                  std::shared_ptr<const handler::SiteSettings> site) {
  web::limiter::Config limits{
      .max = cfg.LoginRateLimiterMaxRequests(),
      .expiration = cfg.LoginRateLimiterExpiration(),
  };
  if (cfg.LoginRateLimiterCounts() == config::LimiterCounts::kRequests) {
    return {web::limiter::New(std::move(limits)), [](web::Ctx& ctx) { return ctx.Next(); }};
  }
  limits.counts_failure = [](const web::Ctx& ctx) {
    return ctx.Method() == "POST" && ctx.StatusCode() == 200;
  };
  limits.refuse = [site = std::move(site)](web::Ctx& ctx, int64_t retry_after) {
    return TooManyAttemptsPage(ctx, retry_after, *handler::site_page::CurrentOf(site));
  };
  auto split = web::limiter::NewSplit(std::move(limits));
  return {std::move(split.guard), std::move(split.counter)};
}

// The metrics page polls itself every few seconds with the right
// credentials, so only refused credentials count there.
web::Handler MetricsGuessLimiter(const config::Service& cfg) {
  return web::limiter::New(web::limiter::Config{
      .max = cfg.LoginRateLimiterMaxRequests(),
      .expiration = cfg.LoginRateLimiterExpiration(),
      .counts_failure = [](const web::Ctx& ctx) { return ctx.StatusCode() == 401; },
  });
}

// Names an author's page may not take, besides what the application answers
// itself: addresses that readers' tools and servers expect to mean something
// else, kept free even where this build has no route for them.
constexpr std::string_view kKeptAddresses[] = {"admin",
                                               "api",
                                               "apple-touch-icon.png",
                                               "article",
                                               "assets",
                                               "atom.xml",
                                               "css",
                                               "favicon.ico",
                                               "favicon.svg",
                                               "feed",
                                               "healthz",
                                               "images",
                                               "js",
                                               "login",
                                               "logout",
                                               "manifest.json",
                                               "metrics",
                                               "page",
                                               "readyz",
                                               "robots.txt",
                                               "rss",
                                               "rss.xml",
                                               "search",
                                               "sitemap",
                                               "sitemap.xml",
                                               "static",
                                               "tag",
                                               "tags",
                                               "uploads",
                                               "wp-admin"};

// The addresses an author's page may not take: what `app` answers itself
// (routes, static files, the administration's prefix), looked at when the
// form is checked, so a file added to the static folder counts at once.
class ReservedPageAddresses final : public admin::ReservedAddresses {
 public:
  explicit ReservedPageAddresses(const web::App& app) : app_(app) {}
  bool IsReserved(std::string_view segment) const override {
    for (const std::string_view kept : kKeptAddresses) {
      if (text::EqualsIgnoreCase(kept, segment)) return true;
    }
    return app_.TakesFirstSegment(segment);
  }

 private:
  const web::App& app_;  // owns the handlers that hold this
};

void RegisterAdminPageRoutes(web::RouteGroup& group, const ServiceProvider& p,
                             std::shared_ptr<const admin::ReservedAddresses> reserved,
                             std::shared_ptr<const admin::MarkdownService> markdown) {
  const admin::PageServices pages{
      .tm = p.TransactionManager(),
      .pages = p.PageRepository(),
      .directory = p.PageDirectory(),
      .reserved = std::move(reserved),
      .cache = p.CacheSync(),
      .markdown = std::move(markdown),
  };
  group.Get("/page", admin::PageListHandler(p.PageRepository()));
  group.All("/page/add", admin::AddPageHandler(pages));
  group.All("/page/edit/:id<int>", admin::EditPageHandler(pages));
  group.All("/page/delete/:id<int>", admin::DeletePageHandler(pages));
}

// Registered after every other route, so that a route always wins; it
// matches only the addresses of active pages, so any other top-level path
// ends as it would without it (404 or 405) and costs no statement.
void RegisterPageRoute(web::App& app, const ServiceProvider& p) {
  const handler::FeedOptions options = FeedOptionsOf(*p.ConfigService());
  const std::shared_ptr<const handler::PageDirectory> directory = p.PageDirectory();
  app.Get("/:page", web::Placement::kFiber,
          web::RouteFilter{[directory](std::span<const std::string_view> segments) {
            return directory->Has(segments.front());
          }},
          handler::PageHandler(p.PageCache(), p.PageRepository(),
                               {options.site_url, 0, p.SiteService()}));
}

web::csrf::Config CSRFConfig(const config::Service& cfg);

// Markdown converted with the footnotes' back links named in the site's
// language as it is when the text is saved.
conversion::Pool::Converter InSiteLanguage(const ServiceProvider& p) {
  return [language = CurrentLanguage(p)](std::string_view source) {
    const std::string label = i18n::T(language(), "footnote_back");
    return markdown::ToHTML(source, {.footnote_back_label = label});
  };
}

errors::Status RegisterAdminRoutes(web::RouteGroup& group, const ServiceProvider& p,
                                   std::shared_ptr<const media::Library> media,
                                   std::shared_ptr<const admin::ReservedAddresses> reserved) {
  const config::Service& cfg = *p.ConfigService();
  // One pool for the preview and the saves: together they stay in its bound.
  const auto markdown =
      std::make_shared<const conversion::Pool>(conversion::Limits{}, InSiteLanguage(p));
  auto login = admin::LoginHandler(p.ConfigService(), p.AuthService(), p.UserRepository());
  if (!login) return std::unexpected(std::move(login.error()));
  group.Get("/", web::Placement::kFiber,
            admin::ArticleHandler(p.ArticleRepository(), p.SiteService()));
  auto login_limits = PasswordGuessLimiter(cfg, p.SiteService());
  group.All("/login", web::HeadGuard{std::move(login_limits.guard)},
            std::move(login_limits.counter), std::move(*login));
  // A sign-out ends the session on any method, a GET too: a link or picture
  // on another site must not sign the author out.
  group.All("/logout", web::HeadGuard{web::csrf::NewForEveryMethod(CSRFConfig(cfg))},
            admin::LogoutHandler(p.ConfigService(), p.AuthService(), p.RevocationService()));
  auto change_limits = PasswordGuessLimiter(cfg, p.SiteService());
  group.All("/user/change-password", web::HeadGuard{std::move(change_limits.guard)},
            std::move(change_limits.counter),
            admin::ChangePassword(p.ConfigService(), p.AuthService(), p.UserRepository(),
                                  p.RevocationService()));
  // The administration drops public pages through cachesync, on every instance.
  const admin::ArticleServices articles{
      .tm = p.TransactionManager(),
      .articles = p.ArticleRepository(),
      .tags = p.TagRepository(),
      .article_tags = p.ArticleTagRepository(),
      .sources = p.ArticleSourceRepository(),
      .cache = p.CacheSync(),
      .markdown = markdown,
      .revisions = p.RevisionRepository(),
      .site = p.SiteService(),
  };
  group.All("/article/add", admin::AddArticleHandler(articles));
  group.All("/article/edit/:id<int>", admin::EditArticleHandler(articles));
  group.Get(
      "/article/preview/:id<int>",
      handler::ArticlePreviewHandler(p.ArticleRepository(), p.TagRepository(), p.SiteService()));
  group.Post("/preview", admin::PreviewHandler(markdown));
  group.All("/article/delete/:id<int>", admin::DeleteArticleHandler(articles));
  group.Get("/article/revisions/:id<int>", admin::ArticleRevisionsHandler(p.RevisionRepository()));
  group.Get("/article/revisions/:id<int>/:revision<int>",
            admin::ArticleRevisionHandler(p.RevisionRepository(), p.TagRepository()));
  const size_t upload_max = UploadMaxBytes(cfg);
  group.Post(std::string(admin::kUploadPath).substr(group.Prefix().size()),
             web::BodyLimit{upload_max + kMultipartAllowance},
             admin::UploadHandler(std::move(media), upload_max));
  const admin::TagServices tags{.tags = p.TagRepository(), .cache = p.CacheSync()};
  group.Get("/tag", admin::TagHandler(p.TagRepository()));
  group.All("/tag/add", admin::AddTagHandler(tags));
  group.All("/tag/edit/:id<int>", admin::EditTagHandler(tags));
  group.All("/tag/delete/:id<int>", admin::DeleteTagHandler(tags));
  group.All("/site", admin::SiteHandler(p.SiteService()));
  RegisterAdminPageRoutes(group, p, reserved, markdown);
  return {};
}

// The site's origin from SITE_URL, checked at start-up: only an empty one
// gives none, and then the check takes the request's Host.
web::csrf::Config CSRFConfig(const config::Service& cfg) {
  return web::csrf::Config{web::ParseOrigin(cfg.SiteURL()), cfg.TLSEnabled() ? "https" : "http"};
}

// The metrics page is titled with SITE_URL's host, without its port, when it
// is set; otherwise the page takes the request's host.
web::monitor::Config MetricsConfig(const config::Service& cfg) {
  web::monitor::Config metrics;
  metrics.log_dropped = [] { return logger::Default().Dropped(); };
  if (const auto site = web::ParseOrigin(cfg.SiteURL())) metrics.title = site->host + " metrics";
  return metrics;
}

}  // namespace

web::Config getConfig(const ServiceProvider& provider) {
  web::Config config;
  config.app_name = "velmora";
  config.views = getViewsEngine(provider);
  config.error_handler = getErrorHandler(UploadMaxBytes(*provider.ConfigService()),
                                         provider.SiteService(), CurrentLanguage(provider));
  config.default_headers = DefaultHeaders(*provider.ConfigService());
  config.access_log = AccessLogOf(*provider.ConfigService());
  const auto& settings = *provider.ConfigService();
  // REUSE_PORT: a new process starts on the port before the old one is told
  // to stop; without it a taken port ends start-up, as it always did.
  config.reuse_port = settings.ReusePort();
  if (settings.MaxConnections() != 0) config.max_connections = settings.MaxConnections();
  config.max_connections_per_ip = settings.MaxConnectionsPerIP();
  if (settings.BodyMemoryLimit() != 0) {
    config.body_memory_limit = size_t{settings.BodyMemoryLimit()} * 1024 * 1024;
  }
  config.tls_cert_file = settings.TLSCertFile();
  config.tls_key_file = settings.TLSKeyFile();
  return config;
}

web::cors::Config getCORSConfig(const ServiceProvider& provider) {
  const auto config = provider.ConfigService();
  return web::cors::Config{config->CORSAllowOrigins(), config->CORSAllowMethods()};
}

web::tokencookie::Config getJWTConfig(const ServiceProvider& provider) {
  const auto config = provider.ConfigService();
  const auto revocations = provider.RevocationService();
  web::tokencookie::Config jwt;
  jwt.cookie_name = config->JWTCookie();
  jwt.verify = [config, revocations](std::string_view token) -> errors::Result<std::any> {
    auto claims = jwt::Verify(token, config->JWTSecretKey(), std::chrono::system_clock::now());
    if (!claims) return std::unexpected(std::move(claims.error()));
    // Every token we issue has an "exp"; without one a token would never end.
    const auto* exp = claims->if_contains("exp");
    if (exp == nullptr || !exp->is_int64()) return errors::Fail("token has no integer exp");
    const auto* name = claims->if_contains("name");
    const std::string_view username =
        name != nullptr && name->is_string() ? std::string_view(name->get_string()) : "";
    if (revocations->IsRevoked(username, exp->get_int64())) {
      return errors::Fail("token is revoked");
    }
    return std::any(std::move(*claims));
  };
  jwt.skip = [](web::Ctx& ctx) { return ctx.Path() == kLoginPath; };
  return jwt;
}

errors::Result<std::unique_ptr<web::App>> Init(const ServiceProvider& provider) {
  auto cors = web::cors::New(getCORSConfig(provider));
  if (!cors) return std::unexpected(std::move(cors.error()));

  const auto config = provider.ConfigService();
  auto library = std::make_shared<media::Library>(MediaDir(*config), std::string(kMediaPrefix));
  auto prepared = library->Prepare();
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (*prepared != 0) {
    logger::Info(context::Context::Background(),
                 "removed " + std::to_string(*prepared) + " temporary upload files cut short");
  }
  const std::shared_ptr<const media::Library> media = std::move(library);

  web::Config web_config = getConfig(provider);
  // The pages ask the library which uploads have forms; the index lives as
  // long as the library does.
  web_config.views =
      getViewsEngine(provider, std::shared_ptr<const media::FormsIndex>(media, &media->Index()));
  auto app = std::make_unique<web::App>(std::move(web_config));
  // Tried first: the default folder lies inside the static one.
  // A picture's name is its content: a copy kept anywhere never goes stale.
  app->Static(std::string(kMediaPrefix), media->Root(), {.immutable = true});
  if (auto theme = ThemeStatic(*config); !theme) {
    return std::unexpected(std::move(theme.error()));
  } else if (!theme->empty()) {
    // The deployment's own files first, the shipped ones for the rest.
    app->Static("/", *theme);
  }
  app->Static("/", config->StaticDir().empty() ? kStaticDir : config->StaticDir());
  // What decides on the head alone is a HeadGuard: a body that it refuses is
  // never read.
  app->Use(web::HeadGuard{std::move(*cors)});
  app->Use(web::recover::New());
  // On the head, so the refusals made there (a forged form, a body past its
  // limit) are answered in the site's language too.
  app->Use(web::HeadGuard{language::New(CurrentLanguage(provider))});

  RegisterProbes(*app, provider.Database());
  app->Get("/metrics", web::HeadGuard{MetricsGuessLimiter(*config)},
           web::HeadGuard{
               web::basicauth::New({{{config->BasicAuthUser(), config->BasicAuthPassword()}}})},
           web::monitor::New(MetricsConfig(*config)));
  RegisterPublicRoutes(*app, provider);
  // The origin check comes first: a forged request is refused whether or not
  // the browser sent the author's cookie along.
  auto admin_group = app->Group("/admin", web::HeadGuard{AdminHeaders()},
                                web::HeadGuard{web::csrf::New(CSRFConfig(*config))},
                                web::HeadGuard{web::tokencookie::New(getJWTConfig(provider))});
  if (auto admin = RegisterAdminRoutes(admin_group, provider, media,
                                       std::make_shared<const ReservedPageAddresses>(*app));
      !admin) {
    return std::unexpected(std::move(admin.error()));
  }
  RegisterPageRoute(*app, provider);
  return app;
}

}  // namespace server
