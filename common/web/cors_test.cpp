// CORS: origin list validation, simple and preflight requests, Vary.
#include "common/web/cors.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

// `headers` is pasted into the raw request, so each header line in it must bring its own CRLF; the
// last CRLF here ends the header block.
testing::Response Send(App& app, const std::string& method, const std::string& headers) {
  return testing::ParseResponse(
      app.Serve(method + " /x HTTP/1.1\r\nHost: t\r\n" + headers + "\r\n"));
}

// An app with the middleware ahead of one route that takes every method, so an OPTIONS request the
// middleware passes on gets the body "served" just like a GET.
std::unique_ptr<App> AppWith(cors::Config config) {
  auto app = std::make_unique<App>(Config{});
  auto middleware = cors::New(std::move(config));
  EXPECT_TRUE(middleware);
  app->Use(*middleware);
  app->All("/x", [](Ctx& ctx) -> errors::Status {
    ctx.SendString("served");
    return {};
  });
  return app;
}

TEST(CorsTest, RejectsEntriesThatAreNotOrigins) {
  // Each is tried as a list entry, not as the whole setting: "*" alone would be accepted, but is
  // refused here because it follows another origin.
  for (const char* entry :
       {"example.com", "ftp://example.com", "https://example.com/path", "https://example.com?q=1",
        "https://example.com#f", "https://", "https://user@example.com", "https://*.", "null", "*",
        "https://*", "https://*:8080", "https://a.*.test", "https://*.*.test", "https://a*.test",
        "http://*example.com"}) {
    // The valid first entry shows that checking goes on past it, and the spaces around the second
    // that the message quotes the trimmed entry.
    auto middleware = cors::New({.allow_origins = std::string("https://ok.test, ") + entry + " "});
    ASSERT_FALSE(middleware) << entry;
    EXPECT_EQ(middleware.error().Message(),
              std::string("[CORS] Invalid origin format in configuration: ") + entry);
  }
  for (const char* list : {"", "*", " * ", "https://a.test", "http://A.Test:8080/",
                           " https://a.test ,https://*.b.test"}) {
    EXPECT_TRUE(cors::New({.allow_origins = list})) << list;
  }
  // A star beside other entries does not open the list to every origin.
  for (const char* list : {"*,https://a.test", " * , * "}) {
    // " * , * " trims to "* , *", which is not the single star, so its first entry is parsed as an
    // origin and fails.
    auto middleware = cors::New({.allow_origins = list});
    ASSERT_FALSE(middleware) << list;
    EXPECT_EQ(middleware.error().Message(), "[CORS] Invalid origin format in configuration: *");
  }
}

TEST(CorsTest, SimpleAndPreflightRequests) {
  // An unset optional means the header must be absent, not empty.
  struct Case {
    const char* name;
    const char* origins;
    const char* method;
    const char* headers;
    int status;
    std::optional<std::string> allow_origin;
    std::optional<std::string> vary;
    std::optional<std::string> allow_methods;
    std::optional<std::string> allow_headers;
  };
  // Vary is appended three times on a preflight; the joined text also fixes the order of those
  // calls.
  const std::string kPreflightVary =
      "Access-Control-Request-Method, Access-Control-Request-Headers, Origin";
  // Refusal shows in the missing allow_origin, not in the status: a simple request still gets 200
  // from the route and a preflight 204. Vary is unset only for "*" on simple requests, where the
  // answer is the same for each origin.
  const Case cases[] = {
      {"no origin, list", "https://a.test", "GET", "", 200, {}, "Origin", {}, {}},
      {"no origin, any", "*", "GET", "", 200, {}, {}, {}, {}},
      {"allowed origin",
       "https://a.test",
       "GET",
       "Origin: https://a.test\r\n",
       200,
       "https://a.test",
       "Origin",
       {},
       {}},
      {"origin in other case",
       "https://A.test",
       "POST",
       "Origin: HTTPS://a.TEST\r\n",
       200,
       "https://a.test",
       "Origin",
       {},
       {}},
      {"origin not listed",
       "https://a.test",
       "GET",
       "Origin: https://evil.test\r\n",
       200,
       {},
       "Origin",
       {},
       {}},
      {"port must match",
       "https://a.test:8443",
       "GET",
       "Origin: https://a.test\r\n",
       200,
       {},
       "Origin",
       {},
       {}},
      {"any origin", "*", "GET", "Origin: https://x.test\r\n", 200, "*", {}, {}, {}},
      {"wildcard subdomain",
       "https://*.b.test",
       "GET",
       "Origin: https://api.b.test\r\n",
       200,
       "https://api.b.test",
       "Origin",
       {},
       {}},
      {"wildcard needs a subdomain",
       "https://*.b.test",
       "GET",
       "Origin: https://b.test\r\n",
       200,
       {},
       "Origin",
       {},
       {}},
      {"wildcard keeps the scheme",
       "https://*.b.test",
       "GET",
       "Origin: http://api.b.test\r\n",
       200,
       {},
       "Origin",
       {},
       {}},
      {"options without request method",
       "https://a.test",
       "OPTIONS",
       "Origin: https://a.test\r\n",
       200,
       {},
       "Origin",
       {},
       {}},
      {"preflight allowed", "https://a.test", "OPTIONS",
       "Origin: https://a.test\r\nAccess-Control-Request-Method: "
       "PUT\r\nAccess-Control-Request-Headers: X-A, X-B\r\n",
       204, "https://a.test", kPreflightVary, "GET,POST,HEAD,PUT,DELETE,PATCH", "X-A, X-B"},
      {"preflight not allowed",
       "https://a.test",
       "OPTIONS",
       "Origin: https://evil.test\r\nAccess-Control-Request-Method: PUT\r\n",
       204,
       {},
       kPreflightVary,
       "GET,POST,HEAD,PUT,DELETE,PATCH",
       {}},
      {"preflight any",
       "",
       "OPTIONS",
       "Origin: https://x.test\r\nAccess-Control-Request-Method: GET\r\n",
       204,
       "*",
       kPreflightVary,
       "GET,POST,HEAD,PUT,DELETE,PATCH",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Origins are fixed when the middleware is made, so each case builds its own app.
    auto app = AppWith({.allow_origins = c.origins});
    const auto response = Send(*app, c.method, c.headers);
    EXPECT_EQ(response.status, c.status);
    // The body tells who answered: "served" comes from the route, an empty one from the
    // middleware's own 204.
    EXPECT_EQ(response.body, c.status == 204 ? "" : "served");
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), c.allow_origin);
    EXPECT_EQ(response.Header("Vary"), c.vary);
    EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), c.allow_methods);
    EXPECT_EQ(response.Header("Access-Control-Allow-Headers"), c.allow_headers);
    // The middleware sets neither header, whether the origin is allowed or refused.
    EXPECT_FALSE(response.Header("Access-Control-Allow-Credentials"));
    EXPECT_FALSE(response.Header("Access-Control-Max-Age"));
  }
}

// Origins whose text ends like an allowed one while naming another host, or
// that carry more than scheme, host and port, are not allowed.
TEST(CorsTest, MatchesTheParsedOriginNotItsText) {
  // One exact entry and two wildcards, the second bound to http and port 8080, so near misses can
  // be tried against each kind of match in one app.
  const std::string list = "https://*.example.com, https://exact.test, http://*.ported.test:8080";
  auto app = AppWith({.allow_origins = list});
  struct Case {
    const char* origin;
    std::optional<std::string> allow_origin;
  };
  const Case cases[] = {
      {"https://api.example.com", "https://api.example.com"},
      {"https://A.B.Example.COM", "https://a.b.example.com"},
      {"https://exact.test", "https://exact.test"},
      {"http://x.ported.test:8080", "http://x.ported.test:8080"},
      {"https://evil.net/.example.com", {}},
      {"https://evil.net?.example.com", {}},
      {"https://evil.net#.example.com", {}},
      {"https://evil.net%2f.example.com", {}},
      {"https://evil.net%2F.example.com", {}},
      {"https://user@api.example.com", {}},
      {"https://evil.net:@api.example.com", {}},
      {"https://api.example.com/", {}},
      {"https://api.example.com:443", {}},
      {"https://api.example.com.evil.net", {}},
      {"https://exact.test/x", {}},
      {"https://exact.test:", {}},
      {"https://evil.net/https://exact.test", {}},
      {"http://x.ported.test", {}},
      {"http://x.ported.test:8081", {}},
      {"http://evil.net/x.ported.test:8080", {}},
      {"null", {}},
      {"https://", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    const auto response = Send(*app, "GET", std::string("Origin: ") + c.origin + "\r\n");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), c.allow_origin);
    // Vary is expected on refusals too; without it a cache could give an answer lacking the allow
    // header to an origin that is allowed.
    EXPECT_EQ(response.Header("Vary"), "Origin");
  }
}

TEST(CorsTest, AnnouncedMethodsLoseTheirSpaces) {
  auto app = AppWith({.allow_origins = "*", .allow_methods = " GET, POST ,PUT "});
  // Methods are announced on preflights alone, hence OPTIONS with a requested method. Inner and
  // outer spaces both go: " GET, POST ,PUT " becomes "GET,POST,PUT".
  const auto response =
      Send(*app, "OPTIONS", "Origin: https://x.test\r\nAccess-Control-Request-Method: GET\r\n");
  EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), "GET,POST,PUT");
}

}  // namespace
}  // namespace web
