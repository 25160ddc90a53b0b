// Token check from a cookie: the token is verified by the caller's function
// and stored as a request value; any failure redirects, silently.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/web/ctx.h"

namespace web::tokencookie {

struct Config {
  std::string cookie_name{};
  // Checks the token and returns what later steps should see.
  std::function<errors::Result<std::any>(std::string_view token)> verify{};
  // Requests it returns true for pass without any check.
  std::function<bool(Ctx&)> skip{};
  std::string locals_key = "user";
  std::string redirect = "/admin/login";
};

// A missing or empty cookie or a refused token answers 302 to `redirect`; the
// reason is neither shown nor logged.
Handler New(Config config);

}  // namespace web::tokencookie
