// Signed JSON Web Tokens in compact form with HMAC-SHA-256 (HS256): issuing
// and verifying, including the standard "exp", "nbf" and "iat" time rules.
#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/errors/errors.h"

namespace jwt {

// Longer tokens are refused unread; a cookie cannot carry more anyway.
inline constexpr std::size_t kMaxTokenSize = 8 * 1024;

// "<header>.<claims>.<signature>": each part unpadded base64url, the JSON in
// compact form with members in insertion order, the signature an
// HMAC-SHA-256 under the bytes of `key`. The header must say "alg": "HS256".
errors::Result<std::string> Sign(const boost::json::object& header,
                                 const boost::json::object& claims, std::string_view key);

// The claims of `token` once its form, its "HS256" header, its signature under
// `key` and its time claims hold at `now`: "exp" later than the current
// second, "nbf" and "iat" not later than it.
errors::Result<boost::json::object> Verify(std::string_view token, std::string_view key,
                                           std::chrono::system_clock::time_point now);

}  // namespace jwt
