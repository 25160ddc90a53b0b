// Recovery, the token cookie check and the metrics page.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/web/app.h"
#include "common/web/monitor.h"
#include "common/web/recover.h"
#include "common/web/test_http.h"
#include "common/web/tokencookie.h"

namespace web {
namespace {

// Makes an error visible to the tests: its own code becomes the status, or 500 if it carries none,
// and its message becomes the body.
errors::Status ShowError(Ctx& ctx, const errors::Error& err) {
  ctx.Status(errors::CodeOf(err).value_or(500));
  ctx.SendString(err.Message());
  return {};
}

// Covers three kinds of throw: a standard exception, an error with its own code, and a value that
// is no exception at all. The plain route shows that the middleware leaves ordinary answers alone.
TEST(RecoverTest, ThrownFailuresBecomeTheRequestError) {
  App app(Config{.error_handler = ShowError});
  app.Use(recover::New());
  app.Get("/std", [](Ctx&) -> errors::Status { throw std::runtime_error("disk on fire"); });
  app.Get("/error", [](Ctx&) -> errors::Status { throw NewError(404, "gone"); });
  // An int has no message to pass on, so the expected body is a fixed text.
  app.Get("/int", [](Ctx&) -> errors::Status { throw 42; });
  app.Get("/ok", [](Ctx& ctx) -> errors::Status {
    ctx.SendString("fine");
    return {};
  });
  const struct {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/std", 500, "disk on fire"},
      {"/error", 404, "gone"},
      {"/int", 500, "unknown failure"},
      {"/ok", 200, "fine"},
  };
  for (const auto& c : cases) {
    const auto response = testing::ParseResponse(
        app.Serve("GET " + std::string(c.path) + " HTTP/1.1\r\nHost: t\r\n\r\n"));
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

// Puts the cookie check in front of an /admin group with two routes. The verifier accepts just the
// token "good", so each test chooses its outcome through the Cookie header.
class TokenCookieTest : public ::testing::Test {
 protected:
  // The skip test compares the whole path, so "/admin/login" passes unchecked while
  // "/admin/login/" does not. The verifier wraps a std::string explicitly because the edit route
  // reads it back with any_cast, which needs exactly that type.
  TokenCookieTest() : app_(Config{.error_handler = ShowError}) {
    auto admin = app_.Group(
        "/admin",
        tokencookie::New({.cookie_name = "jwt",
                          .verify = [](std::string_view token) -> errors::Result<std::any> {
                            if (token != "good") return errors::Fail("signature is invalid");
                            return std::any(std::string("claims of ") + std::string(token));
                          },
                          .skip = [](Ctx& ctx) { return ctx.Path() == "/admin/login"; }}));
    admin.All("/login", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("login form");
      return {};
    });
    admin.All("/article/edit/:id<int>", [](Ctx& ctx) -> errors::Status {
      // Echoes what the verifier returned, so the body proves that the claims reached the handler
      // under "user".
      ctx.SendString(std::any_cast<std::string>(*ctx.Locals("user")));
      return {};
    });
  }
  testing::Response Send(const std::string& method, const std::string& path,
                         const std::string& cookie) {
    // An empty cookie argument leaves the header out altogether, which keeps "no cookie" distinct
    // from "jwt=", a cookie with an empty value.
    return testing::ParseResponse(app_.Serve(method + " " + path + " HTTP/1.1\r\nHost: t\r\n" +
                                             (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                                             "Content-Length: 0\r\n\r\n"));
  }
  App app_;
};

// Besides missing, empty, forged and misnamed cookies, the table pins down which paths the check
// covers: the prefix matches in any letter case, "/administrator" falls under it too, and an
// unknown page redirects instead of answering 404.
TEST_F(TokenCookieTest, RedirectsWithoutAValidToken) {
  const struct {
    const char* method;
    const char* path;
    const char* cookie;
  } cases[] = {
      {"GET", "/admin/article/edit/1", ""},
      {"PATCH", "/admin/article/edit/1", ""},
      {"GET", "/admin/article/edit/1", "jwt="},
      {"GET", "/admin/article/edit/1", "jwt=forged"},
      {"GET", "/admin/article/edit/1", "other=good"},
      {"GET", "/ADMIN/article/edit/1", ""},
      {"GET", "/admin/login/", ""},
      {"GET", "/administrator", ""},
      {"GET", "/admin/unknown", ""},
  };
  for (const auto& c : cases) {
    const auto response = Send(c.method, c.path, c.cookie);
    EXPECT_EQ(response.status, 302) << c.method << " " << c.path << " " << c.cookie;
    EXPECT_EQ(response.Header("Location"), "/admin/login");
    EXPECT_EQ(response.body, "");
  }
}

TEST_F(TokenCookieTest, PassesTheLoginPageAndValidTokens) {
  EXPECT_EQ(Send("GET", "/admin/login", "").body, "login form");
  // The skip test wins over a bad cookie, so a stale token cannot lock a user out of the login
  // form.
  EXPECT_EQ(Send("POST", "/admin/login", "jwt=forged").body, "login form");
  EXPECT_EQ(Send("GET", "/admin/article/edit/7", "a=1; jwt=good").body, "claims of good");
  // The same path redirects without a token; with a valid one the request gets past the check and
  // finds no route.
  const auto unknown = Send("GET", "/administrator", "jwt=good");
  EXPECT_EQ(unknown.status, 404);
}

TEST(MonitorTest, JsonPageAndHead) {
  App app(Config{.error_handler = ShowError});
  app.Get("/metrics", monitor::New());
  const auto json = testing::ParseResponse(app.Serve(
      "GET /metrics HTTP/1.1\r\nHost: blog.test:8080\r\nAccept: application/json\r\n\r\n"));
  ASSERT_EQ(json.status, 200);
  EXPECT_EQ(json.Header("Content-Type"), "application/json");
  const boost::json::object figures = boost::json::parse(json.body).as_object();
  for (const char* key : {"cpu", "ram", "conns"})
    EXPECT_TRUE(figures.at("pid").as_object().contains(key)) << key;
  for (const char* key : {"cpu", "ram", "total_ram", "load_avg", "conns"}) {
    EXPECT_TRUE(figures.at("os").as_object().contains(key)) << key;
  }
  EXPECT_GT(figures.at("pid").at("ram").to_number<double>(), 0);
  EXPECT_GT(figures.at("os").at("total_ram").to_number<double>(), 0);
  EXPECT_FALSE(figures.at("pid").as_object().contains("log_dropped"));

  const auto html =
      testing::ParseResponse(app.Serve("GET /metrics HTTP/1.1\r\nHost: blog.test:8080\r\nAccept: "
                                       "application/json, text/html\r\n\r\n"));
  EXPECT_EQ(html.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(html.body.find("<title>blog.test metrics</title>"), std::string::npos);
  EXPECT_NE(html.body.find("const refreshMs = 3000;"), std::string::npos);
  EXPECT_EQ(html.body.find("<script src"), std::string::npos);  // self-contained

  const auto escaped =
      testing::ParseResponse(app.Serve("GET /metrics HTTP/1.1\r\nHost: <script>x\r\n\r\n"));
  EXPECT_NE(escaped.body.find("<title>&lt;script&gt;x metrics</title>"), std::string::npos);

  const auto head =
      testing::ParseResponse(app.Serve("HEAD /metrics HTTP/1.1\r\nHost: t\r\n\r\n"), true);
  EXPECT_EQ(head.status, 405);
}

TEST(MonitorTest, DroppedLogRecordsAreReadAtEachRequest) {
  auto dropped = std::make_shared<std::atomic<uint64_t>>(0);
  App app(Config{.error_handler = ShowError});
  app.Get("/metrics", monitor::New({.log_dropped = [dropped] { return dropped->load(); }}));
  const auto figures = [&] {
    const auto json = testing::ParseResponse(
        app.Serve("GET /metrics HTTP/1.1\r\nHost: t\r\nAccept: application/json\r\n\r\n"));
    return boost::json::parse(json.body).at("pid").as_object();
  };
  EXPECT_EQ(figures().at("log_dropped").to_number<uint64_t>(), 0u);
  dropped->store(12);
  EXPECT_EQ(figures().at("log_dropped").to_number<uint64_t>(), 12u);
  EXPECT_EQ(figures().size(), 4u);

  const auto html = testing::ParseResponse(app.Serve("GET /metrics HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_NE(html.body.find(R"(key: "pid.log_dropped")"), std::string::npos);
}

}  // namespace
}  // namespace web
