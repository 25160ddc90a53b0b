#include "common/web/csrf.h"

#include <memory>
#include <string>

#include "common/logger/logger.h"
#include "common/web/error.h"
#include "common/web/router.h"
#include "common/web/text.h"

namespace web::csrf {
namespace {

bool ChangesState(const Ctx& ctx) {
  const uint16_t method = MethodBit(ctx.Method());
  return method != kGet && method != kHead;
}

// The origin the request's own scheme and Host name.
std::optional<Origin> OwnOrigin(const Ctx& ctx, std::string_view scheme) {
  const std::string_view host = ctx.Get("Host");
  if (host.empty()) return std::nullopt;
  return ParseOrigin(std::string(scheme) + "://" + std::string(host));
}

// The request's origin against the site's: the configured one or the
// request's own scheme and Host; without a configured site, the Host in the
// scheme of the request's Origin.
//
// Trusting the Host is safe: a page of another site cannot make a browser
// send a Host of its choosing with its own Origin. A request from
// evil.example to us carries our Host and evil.example's Origin, so they
// differ. They agree only when the attacker's own name leads to this server
// (DNS rebinding), and then the browser files the request under the
// attacker's name and sends none of the cookies this site set: the request
// comes with no session, which a script outside a browser has too.
//
// A site set as https that a plain listener serves is behind a proxy that
// speaks TLS for it: there the browser never used http, and a page at
// http:// with the site's own name is one that someone on the way made up.
bool IsSiteOrigin(const Ctx& ctx, const Config& config, const Origin& origin) {
  if (!config.site) {
    const auto own = OwnOrigin(ctx, origin.scheme);
    return own && origin == *own;
  }
  if (origin == *config.site) return true;
  if (config.site->scheme == "https" && config.own_scheme == "http") return false;
  const auto own = OwnOrigin(ctx, config.own_scheme);
  return own && origin == *own;
}

std::string Describe(std::string_view header, std::string_view value) {
  return std::string(header) + " " + std::string(value);
}

// The origin of a Referer ("https://blog.example/admin" gives
// "https://blog.example"); nullopt when it has none we can read.
std::optional<Origin> RefererOrigin(std::string_view referer) {
  const size_t authority = referer.find("://");
  if (authority == std::string_view::npos) return std::nullopt;
  const size_t end = referer.find_first_of("/?#", authority + 3);
  return ParseOrigin(referer.substr(0, end));
}

struct Verdict {
  std::string reason;  // for the log: "Origin https://evil.example"
  std::string from;    // the other origin as sent; empty when a header only said "cross-site"
};

// Why a request is refused, or nullopt when it may go on.
std::optional<Verdict> Judge(const Ctx& ctx, const Config& config, bool every_method) {
  if (!every_method && !ChangesState(ctx)) return std::nullopt;
  if (const std::string_view value = ctx.Get("Origin"); !value.empty()) {
    const auto origin = ParseOrigin(value);
    if (origin && IsSiteOrigin(ctx, config, *origin)) return std::nullopt;
    return Verdict{Describe("Origin", value), std::string(value)};
  }
  const std::string_view fetch_site = ctx.Get("Sec-Fetch-Site");
  if (EqualsIgnoreCase(fetch_site, "cross-site") || EqualsIgnoreCase(fetch_site, "same-site")) {
    return Verdict{Describe("Sec-Fetch-Site", fetch_site), {}};
  }
  if (!every_method) return std::nullopt;
  if (const std::string_view referer = ctx.Get("Referer"); !referer.empty()) {
    const auto origin = RefererOrigin(referer);
    if (origin && IsSiteOrigin(ctx, config, *origin)) return std::nullopt;
    return Verdict{Describe("Referer", referer), origin ? origin->Text() : std::string()};
  }
  return std::nullopt;
}

// The address the site goes by for a refusal's page: the request's own, as
// the author's browser reached it, else the configured one.
std::string SiteAddress(const Ctx& ctx, const Config& config) {
  if (const auto own = OwnOrigin(ctx, config.own_scheme)) return own->Text();
  return config.site ? config.site->Text() : std::string();
}

Handler Check(Config config, bool every_method) {
  auto settings = std::make_shared<const Config>(std::move(config));
  return [settings, every_method](Ctx& ctx) -> errors::Status {
    const auto refusal = Judge(ctx, *settings, every_method);
    if (!refusal) return ctx.Next();
    logger::Warnf(ctx.Context(), "[CSRF] refused %s %s from another origin: %s", ctx.Method(),
                  ctx.Path(), refusal->reason);
    ctx.SetLocals(std::string(kRefusalKey), Refusal{refusal->from, SiteAddress(ctx, *settings)});
    return errors::Fail(NewError(403));
  };
}

}  // namespace

Handler New(Config config) { return Check(std::move(config), false); }

Handler NewForEveryMethod(Config config) { return Check(std::move(config), true); }

}  // namespace web::csrf
