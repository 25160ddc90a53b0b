// The plain listener of HTTP_REDIRECT_PORT: every GET and HEAD is sent to
// the same path and query on https://, every other method is refused.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/web/app.h"

namespace config {
class Service;
}

namespace server {

// Where a request for `target` (as sent: a path and query, or an absolute
// URL) goes over TLS: the host of `site_url` when set (its own port when it
// is an https:// address), else the request's `host` when it is a valid
// host[:port]; with `tls_port` unless that is 443. Nullopt without a valid
// host or target.
std::optional<std::string> HttpsLocation(std::string_view site_url, std::string_view host,
                                         uint16_t tls_port, std::string_view target);

// The application of the redirect listener, from SITE_URL and APP_PORT.
std::unique_ptr<web::App> NewRedirectApp(const config::Service& cfg);

}  // namespace server
