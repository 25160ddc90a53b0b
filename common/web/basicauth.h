// HTTP basic authentication (RFC 7617) in front of the routes after it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/web/ctx.h"

namespace web::basicauth {

struct Config {
  // User name to password.
  std::map<std::string, std::string> users{};
  std::string realm = "Restricted";
};

// The user name and password of an Authorization header with the scheme
// "basic" in any letter case, or nothing when it is missing or malformed.
std::optional<std::pair<std::string, std::string>> ParseAuthorization(std::string_view header);

// Passes requests with a known user and its password (compared in constant
// time) and stores the user name under the request value "username"; answers
// any other with 401, WWW-Authenticate "basic realm=<realm>" and "Unauthorized".
Handler New(Config config);

}  // namespace web::basicauth
