// Cross-origin reads against the real binary: the Origin header is taken
// apart before it is matched, so text that only ends like an allowed origin
// is not allowed to read.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/http_client.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;

TEST(CorsTest, OnlyOriginsThatParseAsAnAllowedOneMayRead) {
  auto settings = DefaultSettings(FreePort());
  settings["CORS_ALLOW_ORIGIN"] = "https://*.example.com, https://blog.test";
  VelmoraServer server(DeploymentOptions{.settings = settings});
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();

  struct Case {
    const char* origin;
    std::optional<std::string> allowed;
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://blog.test", "https://blog.test"},
      {"https://evil.net/.example.com", std::nullopt},
      {"https://evil.net?.example.com", std::nullopt},
      {"https://evil.net#.example.com", std::nullopt},
      {"https://evil.net%2f.example.com", std::nullopt},
      {"https://evil.net@api.example.com", std::nullopt},
      {"https://evil.net/https://blog.test", std::nullopt},
      {"https://blog.test.evil.net", std::nullopt},
      {"http://api.example.com", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const HttpResponse simple = Get(server.Port(), "/admin/login", {{"Origin", c.origin}});
    EXPECT_EQ(simple.status, 200);
    EXPECT_EQ(simple.Header("Access-Control-Allow-Origin"), c.allowed);
    const HttpResponse preflight =
        Send(server.Port(),
             HttpRequest{"OPTIONS",
                         "/admin/login",
                         {{"Origin", c.origin}, {"Access-Control-Request-Method", "POST"}},
                         ""});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.Header("Access-Control-Allow-Origin"), c.allowed);
  }
}

}  // namespace
