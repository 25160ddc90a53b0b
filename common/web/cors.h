// CORS middleware: announces which origins may read responses and answers
// preflight requests.
#pragma once

#include <string>

#include "common/errors/errors.h"
#include "common/web/ctx.h"

namespace web::cors {

struct Config {
  // "*" or empty: every origin. Otherwise a comma-separated list of http or
  // https origins (scheme://host[:port]); scheme://*.domain allows every
  // origin of that scheme whose host ends with .domain.
  std::string allow_origins{};
  // Announced on preflight; spaces are removed. Empty: the default below.
  std::string allow_methods{};
};

inline constexpr std::string_view kDefaultMethods = "GET,POST,HEAD,PUT,DELETE,PATCH";

// The middleware, or "[CORS] Invalid origin format in configuration: <entry>"
// for the first entry that is not an origin.
errors::Result<Handler> New(Config config);

}  // namespace web::cors
