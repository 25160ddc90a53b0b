// Web origins (scheme, host and port) as browsers compare them: parsed from
// an Origin header or a configured site address, never matched as raw text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace web {

struct Origin {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address keeps its brackets
  uint16_t port = 0;   // as written, else the scheme's default

  bool operator==(const Origin&) const = default;
  // "scheme://host", with ":port" unless it is the scheme's default: the
  // form browsers send.
  std::string Text() const;
};

// "http://host[:port]" or "https://host[:port]" and nothing else: no user,
// path, query or fragment, a host of letters, digits, dots and hyphens or an
// IP literal. Anything else, "null" included, is nullopt.
std::optional<Origin> ParseOrigin(std::string_view text);
// An origin as a setting may write it: ParseOrigin after one trailing slash
// is dropped.
std::optional<Origin> ParseOriginSetting(std::string_view text);

}  // namespace web
