#include "internal/services/handler/page.h"

#include "common/logger/logger.h"

namespace handler::page {

constexpr std::string_view kLayout = "_layout";

errors::Status ServeCached(web::Ctx& ctx, CacheService& cache, const std::string& key,
                           std::string_view template_name,
                           const std::function<errors::Result<view::Map>()>& build) {
  if (auto [cached, found] = cache.Get(key); found && cached) {
    return ctx.Render(template_name, *cached, kLayout);
  }
  auto bindings = build();
  if (!bindings) return std::unexpected(std::move(bindings.error()));
  auto shared = std::make_shared<const view::Value>(view::Value(std::move(*bindings)));
  cache.Set(key, shared, std::nullopt);
  return ctx.Render(template_name, *shared, kLayout);
}

errors::Error LogFailure(const web::Ctx& ctx, errors::Error err) {
  logger::Error(ctx.Context(), err.Message());
  return err;
}

}  // namespace handler::page
