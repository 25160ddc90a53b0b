#include "internal/server/redirect.h"

#include "common/web/error.h"
#include "common/web/origin.h"
#include "internal/services/config/config.h"

namespace server {
namespace {

// The path and query of a request target; nullopt for "*" and the like.
std::optional<std::string_view> PathAndQuery(std::string_view target) {
  if (target.starts_with('/')) return target;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (!target.starts_with(scheme)) continue;
    const size_t path = target.find_first_of("/?", scheme.size());
    if (path == std::string_view::npos) return "/";
    if (target[path] == '?') return std::nullopt;  // no path before the query: not a URL we send
    return target.substr(path);
  }
  return std::nullopt;
}

std::string HttpsBase(const web::Origin& origin, uint16_t tls_port) {
  if (origin.scheme == "https") return origin.Text();
  const web::Origin secure{"https", origin.host, tls_port == 0 ? uint16_t{443} : tls_port};
  return secure.Text();
}

}  // namespace

std::optional<std::string> HttpsLocation(std::string_view site_url, std::string_view host,
                                         uint16_t tls_port, std::string_view target) {
  const auto path = PathAndQuery(target);
  if (!path) return std::nullopt;
  std::optional<web::Origin> origin;
  if (!site_url.empty()) {
    origin = web::ParseOrigin(site_url);
  } else if (!host.empty()) {
    origin = web::ParseOrigin("http://" + std::string(host));
    if (origin) origin->port = tls_port;  // the port the client used is this listener's
  }
  if (!origin) return std::nullopt;
  return HttpsBase(*origin, tls_port) + std::string(*path);
}

std::unique_ptr<web::App> NewRedirectApp(const config::Service& cfg) {
  auto app = std::make_unique<web::App>(web::Config{.app_name = "velmora-redirect"});
  // On the head alone: a body sent along is never read.
  app->Use(web::HeadGuard{
      [site_url = cfg.SiteURL(), tls_port = cfg.AppPort()](web::Ctx& ctx) -> errors::Status {
        if (ctx.Method() != "GET" && ctx.Method() != "HEAD") {
          return errors::Fail(web::NewError(400));
        }
        const auto location = HttpsLocation(site_url, ctx.Get("Host"), tls_port, ctx.OriginalURL());
        if (!location) return errors::Fail(web::NewError(400));
        return ctx.Redirect(*location, 301);
      }});
  return app;
}

}  // namespace server
