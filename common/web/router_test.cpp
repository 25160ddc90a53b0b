// Routing through the whole request path (App::Serve): matching rules, group
// middleware, 404/405 with Allow, HEAD and unknown methods.
#include <gtest/gtest.h>
#include <unistd.h>

#include <any>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

// Feeds raw HTTP/1.1 text to an in-memory App and checks the bytes that come back, so parsing,
// matching, middleware and error handling are tested together without a socket. Routes answer with
// a name plus the parameters they matched, and ShowError answers with an error code, so a response
// body tells which code produced it. RouterTest shares one route table between its tests, while
// the order and error-flow tests build their own App. InlineRouteTest adds handlers that report
// whether they ran on the IO thread or the pool, and counts middleware runs to expose a second
// attempt.
Handler Reply(std::string name) {
  return [name](Ctx& ctx) -> errors::Status {
    std::string body = name;
    for (const char* param : {"tag", "article", "id"}) {
      if (!ctx.Params(param).empty()) body += ":" + std::string(ctx.Params(param));
    }
    ctx.SendString(body);
    return {};
  };
}

// The error handler shows the code it got, so tests see the framework error.
errors::Status ShowError(Ctx& ctx, const errors::Error& err) {
  // An error that carries no code counts as 500, so a plain failure shows up as "error:500".
  const int code = errors::CodeOf(err).value_or(500);
  ctx.Status(code);
  ctx.SendString("error:" + std::to_string(code));
  return {};
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() : app_(Config{.error_handler = ShowError}) {
    app_.Get("/", Reply("main"));
    app_.Get("/tag/:tag", Reply("tag"));
    app_.Get("/article/:article", Reply("article"));
    // The header is set before Next(), so it marks the response even when nothing inside the group
    // matches and the error handler writes the body.
    auto admin = app_.Group("/admin", [](Ctx& ctx) {
      ctx.Set("X-Guard", "yes");
      return ctx.Next();
    });
    admin.Get("/", Reply("admin"));
    admin.All("/login", Reply("login"));
    // The constraint takes part in matching: "-1" and "+7" are accepted with their signs kept,
    // while "abc", "1.5" and an empty segment match nothing and end in 404, not in a handler.
    admin.All("/article/edit/:id<int>", Reply("edit"));
    admin.Get("/tag", Reply("admin-tag"));
    // Shares its path with the GET route above, so a DELETE there must report the methods of both
    // entries in Allow.
    admin.Post("/tag", Reply("admin-tag-post"));
  }

  // The HEAD flag tells the parser that no body follows, although the response head still
  // announces a Content-Length.
  testing::Response Request(const std::string& method, const std::string& target) {
    return testing::ParseResponse(
        app_.Serve(method + " " + target + " HTTP/1.1\r\nHost: test\r\nContent-Length: 0\r\n\r\n"),
        method == "HEAD");
  }

  App app_;
};

TEST_F(RouterTest, MatchesRoutesByTheTable) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
    // Whether X-Guard is expected, that is, whether the group's middleware ran. It is true for
    // "/administrator" too, since the group matches as a plain prefix, and false for PROPPATCH,
    // which is refused before any middleware.
    bool guarded;
  };
  // Literal segments ignore case and a trailing slash, but parameters keep their case:
  // "/TAG/MiXeD" gives "tag:MiXeD". Segments are split before percent-decoding, so "a%2Fb" is one
  // parameter "a/b", while "/tag/a/b" has a segment too many. The values "%ff", "ok%C3" and
  // "%ED%A0%80" decode to bytes that are not valid UTF-8 (a stray byte, a cut sequence, a
  // surrogate) and give 404.
  const Case cases[] = {
      {"GET", "/", 200, "main", false},
      {"GET", "/?page=2", 200, "main", false},
      {"GET", "/Tag/Foo/", 200, "tag:Foo", false},
      {"GET", "/TAG/MiXeD", 200, "tag:MiXeD", false},
      {"GET", "/tag/%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82", 200, "tag:привет", false},
      {"GET", "/tag/a%20b", 200, "tag:a b", false},
      {"GET", "/tag/a%2Fb", 200, "tag:a/b", false},
      {"GET", "/tag/", 404, "error:404", false},
      {"GET", "/tag/a/b", 404, "error:404", false},
      {"GET", "//tag/a", 404, "error:404", false},
      {"GET", "/article/x", 200, "article:x", false},
      {"GET", "/article/%ff", 404, "error:404", false},
      {"GET", "/tag/ok%C3", 404, "error:404", false},
      {"GET", "/tag/%ED%A0%80", 404, "error:404", false},
      {"GET", "/admin", 200, "admin", true},
      {"GET", "/admin/", 200, "admin", true},
      {"GET", "/ADMIN/Article/Edit/5", 200, "edit:5", true},
      {"PUT", "/admin/article/edit/-1", 200, "edit:-1", true},
      {"PROPPATCH", "/admin/login", 400, "Invalid http method", false},
      {"OPTIONS", "/admin/login/", 200, "login", true},
      {"GET", "/admin/article/edit/+7", 200, "edit:+7", true},
      {"GET", "/admin/article/edit/abc", 404, "error:404", true},
      {"GET", "/admin/article/edit/", 404, "error:404", true},
      {"GET", "/admin/article/edit/1.5", 404, "error:404", true},
      {"GET", "/administrator", 404, "error:404", true},
      {"GET", "/adm%69n/tag", 200, "admin-tag", true},
      {"POST", "/admin/tag", 200, "admin-tag-post", true},
      {"GET", "/nowhere", 404, "error:404", false},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, as all rows share the same expectations.
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const testing::Response response = Request(c.method, c.target);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("X-Guard").has_value(), c.guarded);
  }
}

TEST_F(RouterTest, OtherMethodsOfAKnownPathAre405WithAllow) {
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  };
  // HEAD is listed wherever GET is registered, though no route names it. The "/Article/x/" row
  // shows that the search for other methods ignores case and the trailing slash as well.
  const Case cases[] = {
      {"POST", "/", "GET, HEAD"},
      {"DELETE", "/Article/x/", "GET, HEAD"},
      {"DELETE", "/admin/tag", "GET, HEAD, POST"},
      {"PATCH", "/admin", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const testing::Response response = Request(c.method, c.target);
    EXPECT_EQ(response.status, 405);
    EXPECT_EQ(response.body, "error:405");
    // Header() yields an optional, so a missing Allow fails here just as a wrong one does.
    EXPECT_EQ(response.Header("Allow"), c.allow);
  }
}

TEST_F(RouterTest, HeadRunsTheGetHandlerWithoutBody) {
  const std::string raw = app_.Serve("HEAD /article/abc HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_NE(raw.find("Content-Length: 11\r\n"), std::string::npos) << raw;  // "article:abc"
  // Ending on the blank line after the head proves that no body bytes were sent.
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
}

TEST_F(RouterTest, UnknownMethodIsRefusedBeforeAnythingRuns) {
  // A valid GET follows in the same input; it must stay unanswered, because the refusal ends the
  // connection.
  const std::string raw =
      app_.Serve("PROPFIND / HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto responses = testing::ParseResponses(raw);
  // Must be an ASSERT: the lines below index the first response, which would be out of bounds if
  // there were none.
  ASSERT_EQ(responses.size(), 1u) << raw;  // and the connection ends
  EXPECT_EQ(responses[0].status, 400);
  EXPECT_EQ(responses[0].body, "Invalid http method");
  EXPECT_EQ(responses[0].Header("Connection"), "close");
}

TEST_F(RouterTest, KeepsAliveAcrossPipelinedRequestsAndSendsNoServerHeader) {
  const std::string raw =
      app_.Serve("GET /tag/a HTTP/1.1\r\nHost: t\r\n\r\nGET /tag/b HTTP/1.1\r\nHost: t\r\n\r\n");
  const auto responses = testing::ParseResponses(raw);
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].body, "tag:a");
  EXPECT_EQ(responses[1].body, "tag:b");
  EXPECT_FALSE(responses[0].Header("Server"));
  EXPECT_TRUE(responses[0].Header("Date"));
}

// For "/x" the chain is the global middleware, the first route, the later middleware, then the
// "/X/" route, which ends it by not calling Next(). Append joins the values with a comma, so the
// header records the order.
TEST(RouterOrderTest, MiddlewareAndRoutesRunInRegistrationOrder) {
  App app(Config{});
  app.Use([](Ctx& ctx) {
    ctx.Append("X-Trace", "first");
    return ctx.Next();
  });
  app.Get("/x", [](Ctx& ctx) {
    ctx.Append("X-Trace", "route");
    return ctx.Next();  // on to the next matching entry
  });
  // Registered after the first "/x" route, so it is reached just because that route calls Next().
  app.Use("/x", [](Ctx& ctx) {
    ctx.Append("X-Trace", "late");
    return ctx.Next();
  });
  app.Get("/X/", [](Ctx& ctx) -> errors::Status {
    ctx.SendString("second route");
    return {};
  });
  const auto response = testing::ParseResponse(app.Serve("GET /x HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(response.Header("X-Trace"), "first, route, late");
  EXPECT_EQ(response.body, "second route");
}

TEST(ErrorFlowTest, ErrorHandlerFailureAndMissingHandler) {
  // Sets a status and a body before failing, so the 500 and the standard text below prove that
  // this half-made answer is thrown away.
  App failing(Config{.error_handler = [](Ctx& ctx, const errors::Error&) -> errors::Status {
    ctx.Status(404);
    ctx.SendString("partial");
    return errors::Fail("template missing");
  }});
  auto response = testing::ParseResponse(failing.Serve("GET /none HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "Internal Server Error");

  App plain(Config{});
  // Without an error handler the client gets the standard text for the status; "db down" must not
  // appear in the body.
  plain.Get("/boom", [](Ctx&) -> errors::Status { return errors::Fail("db down"); });
  response = testing::ParseResponse(plain.Serve("GET /none HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "Not Found");
  response = testing::ParseResponse(plain.Serve("GET /boom HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "Internal Server Error");
}

TEST(ErrorFlowTest, UncaughtExceptionEndsOnlyTheRequest) {
  App app(Config{.error_handler = ShowError});
  // Throws where other handlers return an error; the exception must still arrive at ShowError,
  // which makes it "error:500".
  app.Get("/throw", [](Ctx&) -> errors::Status { throw std::runtime_error("boom"); });
  const auto response = testing::ParseResponse(app.Serve("GET /throw HTTP/1.1\r\nHost: t\r\n\r\n"));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "error:500");
}

// Where each route's chain ran, as the body and headers show it. Serve has
// no fiber: what a kFiber route hands over runs on the calling thread.
class PlacementTest : public ::testing::Test {
 protected:
  PlacementTest()
      : app_(Config{.error_handler = [](Ctx& ctx, const errors::Error& err) -> errors::Status {
          ctx.Status(500);
          ctx.SendString(std::string(ctx.OnIoThread() ? "io" : "pool") + " handled " +
                         err.Message());
          return {};
        }}) {
    app_.Use([this](Ctx& ctx) {
      ++middleware_runs_;
      ctx.SetLocals("attempt", middleware_runs_);
      ctx.Set("X-Middleware", "ran");
      return ctx.Next();
    });
    const auto where = [this](Ctx& ctx) -> errors::Status {
      ++handler_runs_;
      ctx.SendString(ctx.OnIoThread() ? "io" : "off");
      return {};
    };
    app_.Get("/io", Placement::kIoThread, where);
    app_.Get("/fiber", Placement::kFiber, where);
    app_.Get("/pool", where);
    app_.Get("/miss/:key", Placement::kFiber, [this](Ctx& ctx) -> errors::Status {
      ++handler_runs_;
      if (ctx.OnIoThread()) return ctx.HandOver();
      ctx.Set("X-Attempt", std::to_string(std::any_cast<int>(*ctx.Locals("attempt"))));
      ctx.SendString("built " + std::string(ctx.Params("key")) + " off the IO thread");
      return {};
    });
    app_.Get("/fails", Placement::kFiber, [this](Ctx& ctx) -> errors::Status {
      ++handler_runs_;
      return errors::Fail(ctx.OnIoThread() ? "failed on io" : "failed off the IO thread");
    });
    app_.Get("/io-hands-over", Placement::kIoThread, [](Ctx& ctx) { return ctx.HandOver(); });
    app_.Get("/pool-hands-over", [](Ctx& ctx) { return ctx.HandOver(); });
  }

  testing::Response Serve(std::string_view request_line) {
    return testing::ParseResponse(app_.Serve(std::string(request_line) + "\r\nHost: t\r\n\r\n"));
  }

  App app_;
  int middleware_runs_ = 0;
  int handler_runs_ = 0;
};

TEST_F(PlacementTest, EachRouteStartsWhereItIsPlaced) {
  const struct {
    std::string_view request;
    std::string_view body;
  } cases[] = {
      {"GET /io HTTP/1.1", "io"},
      {"GET /fiber HTTP/1.1", "io"},  // answered before it had to wait
      {"GET /pool HTTP/1.1", "off"},
      // Another method on the path, or no route at all, is the pool's to answer.
      {"POST /fiber HTTP/1.1", "pool handled Method Not Allowed"},
      {"GET /nothing HTTP/1.1", "pool handled Not Found"},
  };
  for (const auto& c : cases) {
    middleware_runs_ = 0;
    const auto response = Serve(c.request);
    EXPECT_EQ(response.body, c.body) << c.request;
    EXPECT_EQ(middleware_runs_, 1) << c.request;
  }
}

TEST_F(PlacementTest, AHandOverResumesTheStepWithoutRunningTheChainAgain) {
  const auto response = Serve("GET /miss/a%20b HTTP/1.1");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "built a b off the IO thread");
  EXPECT_EQ(response.Header("X-Middleware"), "ran") << "what the chain set stays";
  EXPECT_EQ(response.Header("X-Attempt"), "1") << "and so do its request values";
  EXPECT_EQ(middleware_runs_, 1);
  EXPECT_EQ(handler_runs_, 2);
}

TEST_F(PlacementTest, AnErrorOnTheIoThreadIsHandledOnThePoolWithoutARerun) {
  const auto response = Serve("GET /fails HTTP/1.1");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "pool handled failed on io");
  EXPECT_EQ(middleware_runs_, 1);
  EXPECT_EQ(handler_runs_, 1);
}

TEST_F(PlacementTest, OnlyTheStartOfAFiberRouteHandsOver) {
  for (const std::string_view request :
       {"GET /io-hands-over HTTP/1.1", "GET /pool-hands-over HTTP/1.1"}) {
    const auto response = Serve(request);
    EXPECT_EQ(response.status, 500) << request;
    EXPECT_EQ(response.body,
              "pool handled a hand-over outside the IO-thread start of a fiber route")
        << request;
  }
}

// A route whose parameter names data (pages at top-level addresses): only
// the values its filter admits reach it, and any other path ends exactly as
// it would without the route.
TEST(RouteFilterTest, APathTheFilterRefusesEndsAsWithoutTheRoute) {
  App app(Config{.error_handler = ShowError});
  app.Get("/feed.xml", Reply("feed"));
  app.Get("/:page", RouteFilter{[](std::span<const std::string_view> segments) {
            return segments.front() == "about";
          }},
          [](Ctx& ctx) -> errors::Status {
            ctx.SendString("page:" + std::string(ctx.Params("page")));
            return {};
          });
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
    std::optional<std::string> allow;
  };
  const Case cases[] = {
      {"GET", "/about", 200, "page:about", std::nullopt},
      {"GET", "/about/", 200, "page:about", std::nullopt},
      {"POST", "/about", 405, "error:405", "GET, HEAD"},
      {"GET", "/other", 404, "error:404", std::nullopt},
      // Not 405: the route is not there for this path.
      {"POST", "/other", 404, "error:404", std::nullopt},
      {"DELETE", "/other", 404, "error:404", std::nullopt},
      {"GET", "/feed.xml", 200, "feed", std::nullopt},
      {"POST", "/feed.xml", 405, "error:405", "GET, HEAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const testing::Response response =
        testing::ParseResponse(app.Serve(std::string(c.method) + " " + c.target +
                                         " HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"),
                               false);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("Allow"), c.allow);
  }
}

TEST(TakesFirstSegmentTest, NamesWhatTheAppAnswersItself) {
  const std::filesystem::path web =
      std::filesystem::temp_directory_path() / ("router_test_web_" + std::to_string(getpid()));
  std::filesystem::create_directories(web / "css");
  std::ofstream(web / "notes.txt") << "notes";
  App app(Config{});
  app.Static("/uploads", web / "css");
  app.Static("/", web);
  app.Group("/admin", [](Ctx& ctx) { return ctx.Next(); }).Get("/", Reply("admin"));
  app.Get("/", Reply("main"));
  app.Get("/rss.xml", Reply("rss"));
  app.Get("/tag/:tag", Reply("tag"));
  app.Get("/:page", Reply("page"));
  const struct {
    const char* segment;
    bool taken;
  } cases[] = {
      {"uploads", true},
      {"UPLOADS", true},
      {"notes.txt", true},
      {"Notes.TXT", true},
      {"css", true},
      {"admin", true},
      {"Admin", true},
      // The administration's middleware guards every path that begins so.
      {"administrator", true},
      {"rss.xml", true},
      {"tag", true},
      {"about", false},
      {"notes", false},
      {"rss", false},
      {"adm", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app.TakesFirstSegment(c.segment), c.taken) << c.segment;
  }
  std::filesystem::remove_all(web);
}

}  // namespace
}  // namespace web
