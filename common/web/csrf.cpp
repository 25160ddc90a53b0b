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

// The request's origin against the site's: the configured one, else the
// origin the Host header names in the request's own scheme.
bool IsSiteOrigin(const Ctx& ctx, const Config& config, const Origin& origin) {
  if (config.site) return origin == *config.site;
  const std::string_view host = ctx.Get("Host");
  if (host.empty()) return false;
  const auto site = ParseOrigin(origin.scheme + "://" + std::string(host));
  return site && origin == *site;
}

std::string Describe(std::string_view header, std::string_view value) {
  return std::string(header) + " " + std::string(value);
}

// Why a request is refused ("Origin https://evil.example"), or nullopt when
// it may go on.
std::optional<std::string> Refusal(const Ctx& ctx, const Config& config) {
  if (!ChangesState(ctx)) return std::nullopt;
  if (const std::string_view value = ctx.Get("Origin"); !value.empty()) {
    const auto origin = ParseOrigin(value);
    if (origin && IsSiteOrigin(ctx, config, *origin)) return std::nullopt;
    return Describe("Origin", value);
  }
  const std::string_view fetch_site = ctx.Get("Sec-Fetch-Site");
  if (EqualsIgnoreCase(fetch_site, "cross-site") || EqualsIgnoreCase(fetch_site, "same-site")) {
    return Describe("Sec-Fetch-Site", fetch_site);
  }
  return std::nullopt;
}

}  // namespace

Handler New(Config config) {
  auto settings = std::make_shared<const Config>(std::move(config));
  return [settings](Ctx& ctx) -> errors::Status {
    const auto refusal = Refusal(ctx, *settings);
    if (!refusal) return ctx.Next();
    logger::Warnf(ctx.Context(), "[CSRF] refused %s %s from another origin: %s", ctx.Method(),
                  ctx.Path(), *refusal);
    return errors::Fail(NewError(403));
  };
}

}  // namespace web::csrf
