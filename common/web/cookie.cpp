/*
 * Writes Set-Cookie values and reads single cookies out of a Cookie header. Writing filters the
 * text fields byte by byte against a set that fits their place, so a value, path or domain cannot
 * end its attribute or start a new header line. Reading copies nothing: the result is a view into
 * the caller's header and lives only as long as that text.
 */
#include "common/web/cookie.h"

#include <ctime>

#include "common/web/text.h"

namespace web {
namespace {

// Leaves out controls, space, double quote, comma, semicolon, backslash, DEL and bytes from 0x80
// up.
bool IsCookieOctet(unsigned char c) {
  return c == 0x21 || (c >= 0x23 && c <= 0x2B) || (c >= 0x2D && c <= 0x3A) ||
         (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

// Drops refused bytes rather than escaping them: "a;b" with IsValueChar becomes "ab".
std::string Sanitize(std::string_view in, bool (*allowed)(unsigned char)) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    if (allowed(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

bool IsAttributeChar(unsigned char c) { return c >= 0x20 && c < 0x7F && c != ';'; }
bool IsValueChar(unsigned char c) { return IsCookieOctet(c) || c == ' ' || c == ','; }

}  // namespace

std::string HttpDate(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::string FormatSetCookie(const Cookie& c) {
  std::string out = Sanitize(c.name, IsTokenChar);
  out.push_back('=');
  const std::string value = Sanitize(c.value, IsValueChar);
  // Tested after filtering, which has removed quotes from the value, so the pair added here is the
  // only one.
  const bool quote = value.find_first_of(" ,") != std::string::npos;
  if (quote) out.push_back('"');
  out += value;
  if (quote) out.push_back('"');
  if (!c.path.empty()) out.append("; Path=").append(Sanitize(c.path, IsAttributeChar));
  if (!c.domain.empty()) out.append("; Domain=").append(Sanitize(c.domain, IsAttributeChar));
  if (c.expires) out.append("; Expires=").append(HttpDate(*c.expires));
  if (c.max_age > 0) out.append("; Max-Age=").append(std::to_string(c.max_age));
  if (c.max_age < 0) out.append("; Max-Age=0");
  if (c.http_only) out.append("; HttpOnly");
  if (c.secure) out.append("; Secure");
  if (!c.same_site.empty()) out.append("; SameSite=").append(Sanitize(c.same_site, IsTokenChar));
  return out;
}

std::optional<std::string_view> FindCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t end = header.find(';');
    const std::string_view pair = TrimSpace(header.substr(0, end));
    header = end == std::string_view::npos ? std::string_view{} : header.substr(end + 1);
    const size_t eq = pair.find('=');
    // A piece without '=' is skipped; the first '=' splits, so "a=b=c" gives "b=c".
    if (eq == std::string_view::npos || TrimSpace(pair.substr(0, eq)) != name) continue;
    std::string_view value = TrimSpace(pair.substr(eq + 1));
    // The size check keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace web
