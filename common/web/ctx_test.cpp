// Response headers, cookies, redirects and rendering through the Views hook.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/web/app.h"
#include "common/web/cookie.h"
#include "common/web/test_http.h"

// The template engine is not linked here; the fake below never looks inside.
namespace view {
// Completes the type that ctx.h only declares, so that the tests can create the bindings Render
// takes by reference.
class Value {};
}  // namespace view

namespace web {
namespace {

// Exact comparison pins the order of the attributes as well as their text. A negative max_age is
// written as Max-Age=0, which tells the browser to drop the cookie, and a space puts the value in
// quotes. In the last case the semicolon and the line break are removed, and the space that is
// left still brings the quotes.
TEST(CookieTest, SetCookieLine) {
  Cookie cookie{.name = "jwt",
                .value = "a.b.c",
                .path = "/",
                .domain = "example.com",
                .expires = std::chrono::system_clock::from_time_t(1136214245),
                .http_only = true,
                .secure = true,
                .same_site = "Lax"};
  EXPECT_EQ(FormatSetCookie(cookie),
            "jwt=a.b.c; Path=/; Domain=example.com; Expires=Mon, 02 Jan 2006 15:04:05 GMT; "
            "HttpOnly; Secure; SameSite=Lax");
  EXPECT_EQ(FormatSetCookie({.name = "n", .value = "", .max_age = -1}), "n=; Max-Age=0");
  EXPECT_EQ(FormatSetCookie({.name = "n", .value = "two words"}), "n=\"two words\"");
  // Nothing in a cookie can end the header line or add attributes.
  EXPECT_EQ(FormatSetCookie({.name = "n\r\n", .value = "v;\r\nX-Evil: 1", .path = "/;x"}),
            "n=\"vX-Evil: 1\"; Path=/x");
}

// A name must match as a whole, so neither xjwt nor jwtx passes for jwt. An empty value is still a
// cookie that was found, unlike the nullopt of the last case; surrounding quotes are not part of
// the value.
TEST(CookieTest, FindsCookieInHeader) {
  EXPECT_EQ(FindCookie("a=1; jwt=tok.en; b=2", "jwt"), "tok.en");
  EXPECT_EQ(FindCookie("jwt=\"quoted\"", "jwt"), "quoted");
  EXPECT_EQ(FindCookie("xjwt=1;jwt=", "jwt"), "");
  EXPECT_FALSE(FindCookie("a=1; jwtx=2", "jwt"));
}

// Loading fails by the constructor's flag and rendering by the name "missing", so a test can
// provoke either one separately.
class FakeViews : public Views {
 public:
  explicit FakeViews(bool load_ok) : load_ok_(load_ok) {}
  errors::Status Load() override {
    if (!load_ok_) return errors::Fail("template dir missing");
    return {};
  }
  errors::Status Render(std::string& out, std::string_view name, const view::Value&,
                        std::string_view layout) override {
    if (name == "missing") return errors::Fail("no template \"missing\"");
    // The output repeats both arguments, which shows that the template name and the layout
    // arrived.
    out = "<p>" + std::string(name) + " in " + std::string(layout) + "</p>";
    return {};
  }

 private:
  bool load_ok_;
};

TEST(CtxTest, RenderSetsHtmlOrLeavesTheResponse) {
  App app(Config{.views = std::make_shared<FakeViews>(true)});
  app.Get("/:name", [](Ctx& ctx) -> errors::Status {
    // Gives the response a body and a text/plain type first, so the failing case has something to
    // preserve and the working case something to replace.
    ctx.SendString("before");
    const view::Value bindings;
    auto st = ctx.Render(ctx.Params("name"), bindings, "_layout");
    // The error is put in a header and the handler still returns success, so the response it left
    // can be examined.
    if (!st) ctx.Set("X-Error", st.error().Message());
    return {};
  });
  auto ok = testing::ParseResponse(app.Serve("GET /page HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(ok.body, "<p>page in _layout</p>");
  EXPECT_EQ(ok.Header("Content-Type"), "text/html; charset=utf-8");
  auto failed = testing::ParseResponse(app.Serve("GET /missing HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(failed.body, "before");
  EXPECT_EQ(failed.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed.Header("X-Error"), "failed to render: no template \"missing\"");
}

// Capturing has to start before the App is built, because the message is written during
// construction. The App is still created when its views fail to load.
TEST(CtxTest, ViewsThatFailToLoadAreReportedOnStderr) {
  ::testing::internal::CaptureStderr();
  App app(Config{.views = std::make_shared<FakeViews>(false)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "failed to load views: template dir missing\n");
}

// Each header call here meets one already made, and the redirect comes last to show that it keeps
// them all. In X-Split the CR and the LF each turn into a space, so the text stays in one header
// with two spaces and no Injected header appears.
TEST(CtxTest, ResponseHeadersCookiesAndRedirect) {
  App app(Config{});
  app.Get("/", [](Ctx& ctx) -> errors::Status {
    ctx.Set("X-One", "a");
    ctx.Set("x-one", "b");  // replaces, whatever the letter case
    ctx.Append("Vary", "Origin");
    ctx.Append("Vary", "Accept");
    ctx.Append("Vary", "origin");  // already there
    ctx.Set("X-Split", "v\r\nInjected: 1");
    ctx.SetCookie({.name = "a", .value = "1"});
    ctx.SetCookie({.name = "b", .value = "2", .http_only = true});
    return ctx.Redirect("/elsewhere");
  });
  const std::string raw = app.Serve("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto response = testing::ParseResponse(raw);
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/elsewhere");
  EXPECT_EQ(response.Header("X-One"), "b");
  EXPECT_EQ(response.Header("Vary"), "Origin, Accept");
  EXPECT_EQ(response.Header("X-Split"), "v  Injected: 1");
  EXPECT_FALSE(response.Header("Injected"));
  // The raw text is searched because both Set-Cookie lines must be there, next to each other and
  // in the order they were set.
  EXPECT_NE(raw.find("Set-Cookie: a=1\r\nSet-Cookie: b=2; HttpOnly\r\n"), std::string::npos) << raw;
  EXPECT_EQ(response.body, "");
}

// Joins the accessors' results with bars so that one comparison covers them. The path and the
// target keep their escapes, while the parameter is decoded: six escaped bytes give three Cyrillic
// letters. The header is asked for in lower case though sent as X-Custom, the cookie is the second
// in its line, and Hostname loses :8080.
TEST(CtxTest, RequestSide) {
  App app(Config{});
  app.Post("/echo/:word", [](Ctx& ctx) -> errors::Status {
    ctx.SendString(std::string(ctx.Method()) + "|" + std::string(ctx.Path()) + "|" +
                   std::string(ctx.OriginalURL()) + "|" + std::string(ctx.Params("word")) + "|" +
                   std::string(ctx.Get("x-custom")) + "|" +
                   std::string(ctx.Cookies("s").value_or("-")) + "|" + std::string(ctx.Body()) +
                   "|" + std::string(ctx.IP()) + "|" + std::string(ctx.Hostname()));
    return {};
  });
  const auto response = testing::ParseResponse(
      app.Serve("POST /echo/%D0%BC%D0%B8%D1%80?x=1 HTTP/1.1\r\nHost: site.test:8080\r\n"
                "X-Custom: yes\r\nCookie: t=0; s=abc\r\nContent-Length: 4\r\n\r\nbody"));
  EXPECT_EQ(response.body,
            "POST|/echo/%D0%BC%D0%B8%D1%80|/echo/%D0%BC%D0%B8%D1%80?x=1|мир|yes|abc|body|127.0.0.1|"
            "site.test");
}

}  // namespace
}  // namespace web
