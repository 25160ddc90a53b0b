// Cross-site request forgery check: refuses state-changing requests that a
// browser says were made by a page of another origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/web/ctx.h"
#include "common/web/origin.h"

namespace web::csrf {

struct Config {
  // The site's own origin; nullopt: the origin the request's Host header
  // names, in the scheme of the request's Origin (a proxy in front may speak
  // TLS for us, so the scheme alone is not held against the request).
  std::optional<Origin> site{};
  // The scheme the listener itself speaks: "https" over TLS. With a site
  // set, a request whose Origin is this scheme with the request's own Host
  // is from the site too (the address the browser used, such as
  // http://localhost:8080 for a site set as http://127.0.0.1:8080).
  std::string own_scheme = "http";
};

// What a refusal on an origin leaves in the request's locals under
// kRefusalKey, for the page that explains it: the origin that made the
// request and the site's address as the request reached it.
struct Refusal {
  std::string from;
  std::string site;
};
inline constexpr std::string_view kRefusalKey = "csrf.refusal";

// Checks every method but GET and HEAD. The Origin header decides when
// present ("null" and anything unparsable are another origin); without it,
// Sec-Fetch-Site "cross-site" or "same-site" refuses. A request with neither
// (a script, an older browser) goes on. A refused request gets the
// framework's 403 error and a warning record naming the method, the path and
// the header that decided; nothing after the middleware runs.
Handler New(Config config);

// The same check for every method, reads included, with the Referer's
// origin as a further witness (a link followed from another site carries no
// Origin): for a GET that changes state, such as a sign-out.
Handler NewForEveryMethod(Config config);

}  // namespace web::csrf
