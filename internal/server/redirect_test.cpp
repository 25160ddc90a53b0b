#include "internal/server/redirect.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(HttpsLocationTest, SiteUrlElseAValidHostAndTheTlsPort) {
  const struct {
    std::string site_url;
    std::string host;
    uint16_t tls_port;
    std::string target;
    std::optional<std::string> want;
  } cases[] = {
      // The request's Host: its port is the redirect listener's, so the TLS port replaces it.
      {"", "blog.example", 443, "/", "https://blog.example/"},
      {"", "Blog.Example:80", 443, "/tag/c%2B%2B?page=2",
       "https://blog.example/tag/c%2B%2B?page=2"},
      {"", "127.0.0.1:8080", 8443, "/article/x", "https://127.0.0.1:8443/article/x"},
      {"", "[::1]:8080", 8443, "/", "https://[::1]:8443/"},
      // SITE_URL wins over Host; an https:// one keeps its own port.
      {"https://blog.example", "evil.example", 8443, "/a?b=c", "https://blog.example/a?b=c"},
      {"https://blog.example:9443", "", 8443, "/", "https://blog.example:9443/"},
      {"http://blog.example:8080", "", 8443, "/", "https://blog.example:8443/"},
      // An absolute target gives its path and query only.
      {"", "blog.example", 443, "http://other.example/p?q", "https://blog.example/p?q"},
      {"", "blog.example", 443, "http://other.example", "https://blog.example/"},
      // No valid host, or nothing to send it to.
      {"", "", 443, "/", std::nullopt},
      {"", "evil.example/x", 443, "/", std::nullopt},
      {"", "user@evil.example", 443, "/", std::nullopt},
      {"", "blog.example:99999", 443, "/", std::nullopt},
      {"", "blog.example", 443, "*", std::nullopt},
      {"", "blog.example", 443, "http://other.example?q", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpsLocation(c.site_url, c.host, c.tls_port, c.target), c.want)
        << c.site_url << " | " << c.host << " | " << c.target;
  }
}

}  // namespace
}  // namespace server
