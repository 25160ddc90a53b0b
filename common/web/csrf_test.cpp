// The origin parser and the cross-site request check in front of a route.
#include <gtest/gtest.h>

#include <string>

#include "common/web/app.h"
#include "common/web/csrf.h"
#include "common/web/origin.h"
#include "common/web/test_http.h"

namespace web {
namespace {

// A parsed origin has its scheme and host in lower case and its port filled in, 80 for http and
// 443 for https, so two origins compare field by field. Anything beyond those three parts makes
// the parse fail, even a lone trailing slash, and a percent escape in the host is refused rather
// than decoded.
TEST(OriginTest, OnlySchemeHostAndPortParse) {
  const struct {
    const char* text;
    std::optional<Origin> want;
  } cases[] = {
      {"http://example.com", Origin{"http", "example.com", 80}},
      {"HTTPS://Blog.Example.COM", Origin{"https", "blog.example.com", 443}},
      {"http://127.0.0.1:8080", Origin{"http", "127.0.0.1", 8080}},
      {"http://[::1]:8080", Origin{"http", "[::1]", 8080}},
      {"https://example.com:443", Origin{"https", "example.com", 443}},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"example.com", std::nullopt},
      {"ftp://example.com", std::nullopt},
      {"chrome-extension://abcdef", std::nullopt},
      {"http://example.com/", std::nullopt},
      {"http://example.com/path", std::nullopt},
      {"http://example.com?q", std::nullopt},
      {"http://example.com#f", std::nullopt},
      {"http://user@example.com", std::nullopt},
      {"http://example.com:", std::nullopt},
      {"http://example.com:0", std::nullopt},
      {"http://example.com:65536", std::nullopt},
      {"http://example.com:65617", std::nullopt},  // 81 when wrapped
      {"http://exa%6dple.com", std::nullopt},
      {"http://", std::nullopt},
  };
  // Comparing optionals catches both kinds of mismatch: a parse that succeeds where nullopt is
  // wanted, and the reverse.
  for (const auto& c : cases) EXPECT_EQ(ParseOrigin(c.text), c.want) << c.text;
}

// Turns the code an error carries into the response status, so the check's NewError(403) can be
// read as 403; an error without a code becomes 500.
errors::Status ShowError(Ctx& ctx, const errors::Error& err) {
  ctx.Status(errors::CodeOf(err).value_or(500));
  ctx.SendString(err.Message());
  return {};
}

// Build must run before Status, since app_ is null until then. GoogleTest makes a new fixture for
// each test, so runs_ starts at 0 every time.
class CsrfTest : public ::testing::Test {
 protected:
  // An /admin group behind the check; its route counts the requests it ran.
  void Build(csrf::Config config) {
    app_ = std::make_unique<App>(Config{.error_handler = ShowError});
    auto admin = app_->Group("/admin", csrf::New(std::move(config)));
    // The route takes every method the tables use, so the outcome depends on the check alone. The
    // lambda may hold this because the fixture owns the app.
    admin.All("/form", [this](Ctx& ctx) -> errors::Status {
      ++runs_;
      ctx.SendString("ran");
      return {};
    });
  }

  // Each line in headers must end in CRLF, because the Content-Length line is joined straight on.
  // HEAD is flagged to the parser since its answer has no body, whatever length the headers give.
  int Status(const std::string& method, const std::string& headers) {
    return testing::ParseResponse(app_->Serve(method + " /admin/form HTTP/1.1\r\n" + headers +
                                              "Content-Length: 0\r\n\r\n"),
                                  method == "HEAD")
        .status;
  }

  struct Case {
    const char* method;
    const char* headers;
    int status;
  };
  // A failed EXPECT does not stop the test, so the remaining rows still run and the message tells
  // which one broke.
  void Expect(const Case& c) {
    EXPECT_EQ(Status(c.method, c.headers), c.status) << c.method << " with " << c.headers;
  }

  std::unique_ptr<App> app_;
  int runs_ = 0;
};

TEST_F(CsrfTest, WithoutASiteTheHostHeaderNamesTheSiteOrigin) {
  Build({});
  const Case cases[] = {
      // Same origin, in the letter case or default port a browser may differ in.
      {"POST", "Host: blog.example\r\nOrigin: http://blog.example\r\n", 200},
      {"POST", "Host: Blog.Example:80\r\nOrigin: http://blog.example\r\n", 200},
      {"POST", "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n", 200},
      // Behind a proxy that speaks TLS the Host has no port for https.
      {"POST", "Host: blog.example\r\nOrigin: https://blog.example\r\n", 200},
      // Another port, a sibling or parent host, an opaque or broken origin.
      {"POST", "Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8081\r\n", 403},
      {"POST", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
      {"POST", "Host: blog.example\r\nOrigin: http://blog.example.evil\r\n", 403},
      {"POST", "Host: blog.example\r\nOrigin: https://blog.example:8443\r\n", 403},
      {"POST", "Host: blog.example\r\nOrigin: null\r\n", 403},
      {"POST", "Host: blog.example\r\nOrigin: http://blog.example/\r\n", 403},
      {"DELETE", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
      {"PUT", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
      {"PATCH", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
      {"OPTIONS", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
      // Reading is never refused.
      {"GET", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 200},
      {"HEAD", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 200},
  };
  for (const Case& c : cases) Expect(c);
}

// Only the values cross-site and same-site refuse, so same-origin and none go on. The row with an
// empty Origin passes because Ctx::Get gives an empty view for an empty header as well as for an
// absent one.
TEST_F(CsrfTest, SecFetchSiteDecidesOnlyWithoutAnOrigin) {
  Build({});
  const Case cases[] = {
      {"POST", "Host: blog.example\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"POST", "Host: blog.example\r\nSec-Fetch-Site: same-site\r\n", 403},
      {"POST", "Host: blog.example\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"POST", "Host: blog.example\r\nSec-Fetch-Site: none\r\n", 200},
      {"GET", "Host: blog.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
      // The Origin is the stronger statement: it wins either way.
      {"POST",
       "Host: blog.example\r\nOrigin: http://blog.example\r\nSec-Fetch-Site: cross-site\r\n", 200},
      {"POST",
       "Host: blog.example\r\nOrigin: http://evil.example\r\nSec-Fetch-Site: same-origin\r\n", 403},
      // Neither header: scripts and older browsers pass as before.
      {"POST", "Host: blog.example\r\n", 200},
      {"POST", "Host: blog.example\r\nOrigin: \r\n", 200},
  };
  for (const Case& c : cases) Expect(c);
}

TEST_F(CsrfTest, AConfiguredSiteIsTheOnlyOriginWhateverTheHost) {
  Build({.site = Origin{"https", "blog.example", 443}});
  const Case cases[] = {
      {"POST", "Host: blog.example\r\nOrigin: https://blog.example\r\n", 200},
      {"POST", "Host: 10.0.0.5:8080\r\nOrigin: https://blog.example\r\n", 200},
      // The scheme counts once the site names one.
      {"POST", "Host: blog.example\r\nOrigin: http://blog.example\r\n", 403},
      // A forged Host that matches the attacker's page changes nothing.
      {"POST", "Host: evil.example\r\nOrigin: http://evil.example\r\n", 403},
  };
  for (const Case& c : cases) Expect(c);
}

// The address the browser used for the site itself, its own scheme and Host,
// is the site too: http://localhost:8080 where the site says 127.0.0.1.
TEST_F(CsrfTest, TheRequestsOwnSchemeAndHostAreTheSiteToo) {
  const struct {
    const char* name;
    Origin site;
    const char* own_scheme;
    Case request;
  } cases[] = {
      {"another name for the same server",
       {"http", "127.0.0.1", 8080},
       "http",
       {"POST", "Host: localhost:8080\r\nOrigin: http://localhost:8080\r\n", 200}},
      {"another site still",
       {"http", "127.0.0.1", 8080},
       "http",
       {"POST", "Host: localhost:8080\r\nOrigin: http://evil.example\r\n", 403}},
      {"another port of that name",
       {"http", "127.0.0.1", 8080},
       "http",
       {"POST", "Host: localhost:8080\r\nOrigin: http://localhost:8081\r\n", 403}},
      // Only a name that leads here can match its Host; its pages get none of
      // this site's cookies.
      {"a name rebound to this server",
       {"http", "127.0.0.1", 8080},
       "http",
       {"POST", "Host: evil.example:8080\r\nOrigin: http://evil.example:8080\r\n", 200}},
      {"over TLS, in its own scheme",
       {"https", "blog.example", 443},
       "https",
       {"POST", "Host: www.blog.example\r\nOrigin: https://www.blog.example\r\n", 200}},
      {"over TLS, a plain page of that name",
       {"https", "blog.example", 443},
       "https",
       {"POST", "Host: www.blog.example\r\nOrigin: http://www.blog.example\r\n", 403}},
      {"behind a proxy that speaks TLS, a plain page of the site's name",
       {"https", "blog.example", 443},
       "http",
       {"POST", "Host: blog.example\r\nOrigin: http://blog.example\r\n", 403}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build({.site = c.site, .own_scheme = c.own_scheme});
    Expect(c.request);
  }
}

// Reads too, for a GET that changes state: the Referer speaks for a link
// followed from another site.
TEST_F(CsrfTest, EveryMethodMakesReadsAnswerForTheirOriginToo) {
  app_ = std::make_unique<App>(Config{.error_handler = ShowError});
  auto admin = app_->Group("/admin", csrf::NewForEveryMethod({}));
  admin.All("/form", [this](Ctx& ctx) -> errors::Status {
    ++runs_;
    ctx.SendString("ran");
    return {};
  });
  const Case cases[] = {
      {"GET", "Host: blog.example\r\n", 200},
      {"GET", "Host: blog.example\r\nSec-Fetch-Site: same-origin\r\n", 200},
      {"GET", "Host: blog.example\r\nSec-Fetch-Site: none\r\n", 200},
      {"GET", "Host: blog.example\r\nReferer: http://blog.example/admin\r\n", 200},
      {"GET", "Host: blog.example\r\nSec-Fetch-Site: cross-site\r\n", 403},
      {"GET", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
      {"GET", "Host: blog.example\r\nReferer: http://evil.example/page\r\n", 403},
      {"GET", "Host: blog.example\r\nReferer: http://evil.example\r\n", 403},
      {"HEAD", "Host: blog.example\r\nReferer: https://evil.example/?q\r\n", 403},
      {"GET", "Host: blog.example\r\nReferer: nonsense\r\n", 403},
      {"POST", "Host: blog.example\r\nOrigin: http://evil.example\r\n", 403},
  };
  for (const Case& c : cases) Expect(c);
}

// The second request matters as much as the first: it shows that the route is reachable and
// counted, so the earlier 0 comes from the refusal.
TEST_F(CsrfTest, ARefusedRequestRunsNothingAfterTheCheck) {
  Build({});
  EXPECT_EQ(Status("POST", "Host: a.example\r\nOrigin: http://b.example\r\n"), 403);
  EXPECT_EQ(runs_, 0);
  EXPECT_EQ(Status("POST", "Host: a.example\r\nOrigin: http://a.example\r\n"), 200);
  EXPECT_EQ(runs_, 1);
}

}  // namespace
}  // namespace web
