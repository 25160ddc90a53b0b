#include "common/web/origin.h"

#include <algorithm>
#include <boost/url/parse.hpp>

#include "common/text/ascii.h"
#include "common/text/integer.h"

namespace web {
namespace {

constexpr uint16_t kHttpPort = 80;
constexpr uint16_t kHttpsPort = 443;

// A percent-escape or any other character in a name could read as one host
// here and as another to a browser or resolver.
bool IsPlainHost(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      return true;
    case boost::urls::host_type::name:
      // Testing the encoded host keeps a '%' visible, so "ex%61mple" is refused rather than
      // decoded.
      return std::ranges::all_of(
          url.encoded_host(), [](char c) { return text::IsAsciiAlnum(c) || c == '.' || c == '-'; });
    default:
      return false;
  }
}

}  // namespace

std::optional<Origin> ParseOrigin(std::string_view text) {
  const auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  const boost::urls::url_view& url = *parsed;
  Origin origin;
  origin.scheme = text::ToLowerAscii(url.scheme());
  if (origin.scheme == "http") {
    origin.port = kHttpPort;
  } else if (origin.scheme == "https") {
    origin.port = kHttpsPort;
  } else {
    return std::nullopt;
  }
  if (!url.has_authority() || url.has_userinfo() || url.encoded_host().empty()) return std::nullopt;
  // Even a lone "/" counts as a path and is refused here, which is why ParseOriginSetting strips
  // one first.
  if (!url.encoded_path().empty() || url.has_query() || url.has_fragment()) return std::nullopt;
  if (!IsPlainHost(url)) return std::nullopt;
  if (url.has_port()) {
    // The text itself: port_number() wraps a port past 65535.
    const auto port = text::ParseInteger<uint16_t>(url.port());
    if (!port || *port == 0) return std::nullopt;
    origin.port = *port;
  }
  origin.host = text::ToLowerAscii(url.encoded_host());
  return origin;
}

std::optional<Origin> ParseOriginSetting(std::string_view text) {
  if (text.ends_with('/')) text.remove_suffix(1);
  return ParseOrigin(text);
}

std::string Origin::Text() const {
  std::string text = scheme + "://" + host;
  if (port != (scheme == "https" ? kHttpsPort : kHttpPort)) text += ":" + std::to_string(port);
  return text;
}

}  // namespace web
