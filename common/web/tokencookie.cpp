/*
 * Builds a middleware that verifies a cookie's token and stores the result in the request's locals
 * before the next handler runs.
 */
#include "common/web/tokencookie.h"

#include <memory>

namespace web::tokencookie {

Handler New(Config config) {
  auto settings = std::make_shared<const Config>(std::move(config));
  return [settings](Ctx& ctx) -> errors::Status {
    if (settings->skip && settings->skip(ctx)) return ctx.Next();
    const auto token = ctx.Cookies(settings->cookie_name);
    // Without a `verify` function, every request not skipped is redirected, whatever its cookie.
    if (!token || token->empty() || !settings->verify) return ctx.Redirect(settings->redirect);
    auto verified = settings->verify(*token);
    if (!verified) return ctx.Redirect(settings->redirect);
    ctx.SetLocals(settings->locals_key, std::move(*verified));
    return ctx.Next();
  };
}

}  // namespace web::tokencookie
