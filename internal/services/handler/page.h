// What the three public pages share: the cache-or-build pattern.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "internal/services/handler/handler.h"

namespace handler::page {

// Renders the cached bindings under `key`, or builds them, stores them with
// the cache's default lifetime and renders them. A build error is returned
// as it is (the builder logs what needs logging) and nothing is stored.
// On the IO thread only a hit with a young rendering is answered; anything
// else (the database, the template engine) moves to the handler pool.
errors::Status ServeCached(web::Ctx& ctx, CacheService& cache, const std::string& key,
                           std::string_view template_name,
                           const std::function<errors::Result<view::Map>()>& build);

// Logs a lower layer's failure at error level with the request's context and
// hands it back for the error handler.
errors::Error LogFailure(const web::Ctx& ctx, errors::Error err);

}  // namespace handler::page
