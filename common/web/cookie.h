// Cookies: the Set-Cookie line a response sends and the lookup of one cookie
// in a request's Cookie header.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct Cookie {
  std::string name{};
  std::string value{};
  std::string path{};
  std::string domain{};
  std::optional<std::chrono::system_clock::time_point> expires{};
  // Max-Age in seconds: 0 sends none, a negative value sends "Max-Age=0".
  int max_age = 0;
  bool http_only = false;
  bool secure = false;
  std::string same_site{};  // "Lax", "Strict", "None" or empty for none
};

// "Mon, 02 Jan 2006 15:04:05 GMT" (IMF-fixdate, RFC 9110).
std::string HttpDate(std::chrono::system_clock::time_point t);

// The value of a Set-Cookie header for `c`. Bytes a cookie value may not hold
// are dropped (so no header can be split); a value with a space or comma is
// quoted.
std::string FormatSetCookie(const Cookie& c);

// The value of cookie `name` in a Cookie request header, unquoted.
std::optional<std::string_view> FindCookie(std::string_view cookie_header, std::string_view name);

}  // namespace web
