// Cross-site request forgery check: refuses state-changing requests that a
// browser says were made by a page of another origin.
#pragma once

#include <optional>

#include "common/web/ctx.h"
#include "common/web/origin.h"

namespace web::csrf {

struct Config {
  // The site's own origin; nullopt: the origin the request's Host header
  // names, in the scheme of the request's Origin (a proxy in front may speak
  // TLS for us, so the scheme alone is not held against the request).
  std::optional<Origin> site{};
};

// Checks every method but GET and HEAD. The Origin header decides when
// present ("null" and anything unparsable are another origin); without it,
// Sec-Fetch-Site "cross-site" or "same-site" refuses. A request with neither
// (a script, an older browser) goes on. A refused request gets the
// framework's 403 error and a warning record naming the method, the path and
// the header that decided; nothing after the middleware runs.
Handler New(Config config);

}  // namespace web::csrf
