// What the request step (App::Serve, the path the server takes) decides on
// the head: a request that names no host or two, or folds a header line, is
// refused; a body is read only when a route will read it and the head guards
// on its way have passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

// One body-reading route behind an error handler that records what it was given, so a test can
// tell a refusal from a served request.
class RequestStepTest : public ::testing::Test {
 protected:
  RequestStepTest()
      : app_(Config{.error_handler = [this](Ctx& ctx, const errors::Error& err) -> errors::Status {
          // The answer is 500 whatever the error, so the code that caused it is visible only in
          // seen_code_; an error without a code counts as 500.
          seen_code_ = errors::CodeOf(err).value_or(500);
          ctx.Status(500);
          ctx.SendString("error page");
          return {};
        }}) {
    app_.Post("/echo", [this](Ctx& ctx) -> errors::Status {
      ++served_;
      // Echoing the body shows that it arrived whole, not just that the route ran.
      ctx.SendString("got " + std::string(ctx.Body()));
      return {};
    });
  }

  App app_;
  int seen_code_ = 0;
  int served_ = 0;
};

TEST_F(RequestStepTest, HostMustBeNamedOnceAndNoLineMayFold) {
  // Each is followed by a request that must not be served: the connection
  // ends with the refusal.
  const std::string hidden = "POST /echo HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nhi";
  // The HTTP/1.0 case asks for keep-alive, which shows that a refusal closes the connection even
  // against the client's wish. In the Transfer-Encoding case the fold hides the word that decides
  // how the body is framed.
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"HTTP/1.1 without Host", "POST /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"two Host lines",
       "POST /echo HTTP/1.1\r\nHost: t\r\nHost: other\r\nContent-Length: 0\r\n\r\n"},
      {"two Host lines in HTTP/1.0",
       "POST /echo HTTP/1.0\r\nHost: t\r\nHost: other\r\nConnection: keep-alive\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"Transfer-Encoding continued by a folded line",
       "POST /echo HTTP/1.1\r\nHost: t\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n"},
      {"a folded line with a tab",
       "POST /echo HTTP/1.1\r\nHost: t\r\nX-Note: a\r\n\tb\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one app, so the counters start again for each.
    seen_code_ = 0;
    served_ = 0;
    const auto responses = testing::ParseResponses(app_.Serve(c.request + hidden));
    // Stops the test on a wrong count, since the lines below index the first response.
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body, "error page");
    EXPECT_EQ(seen_code_, 400);
    EXPECT_EQ(responses[0].Header("Connection"), "close");
    EXPECT_EQ(served_, 0);
  }
}

// The counterpart of the refusals above: HTTP/1.0 may leave Host out, a port is part of one Host
// value, and a tab counts as a fold only right after a newline.
TEST_F(RequestStepTest, HostRulesLeaveOrdinaryRequestsAlone) {
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"HTTP/1.0 without Host", "POST /echo HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi"},
      {"Host with a port", "POST /echo HTTP/1.1\r\nHost: t:8080\r\nContent-Length: 2\r\n\r\nhi"},
      {"white space inside a value",
       "POST /echo HTTP/1.1\r\nHost: t\r\nX-Note: a \t b\r\nContent-Length: 2\r\n\r\nhi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = testing::ParseResponse(app_.Serve(c.request));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "got hi");
  }
}

// /admin is behind a guard that wants "X-Token: ok"; a plain middleware and a
// counting guard run there too.
class HeadPhaseTest : public ::testing::Test {
 protected:
  // The body limit of 64 is above the budget of 32 on purpose: a body of 33 to 64 bytes passes the
  // first check and can fail only on the second.
  HeadPhaseTest()
      : app_(Config{.error_handler = [this](Ctx& ctx, const errors::Error& err) -> errors::Status {
                      seen_code_ = errors::CodeOf(err).value_or(500);
                      ctx.Status(500);
                      ctx.SendString("error page");
                      return {};
                    },
                    .body_limit = 64,
                    .body_memory_limit = 32}) {
    // The token picks one of the guard's three ways out: an error, an answer of its own, or
    // passing the request on.
    auto admin = app_.Group("/admin", HeadGuard{[this](Ctx& ctx) -> errors::Status {
                              ++guard_runs_;
                              if (ctx.Get("X-Token") == "fail") return errors::Fail("guard broke");
                              if (ctx.Get("X-Token") != "ok") return ctx.Redirect("/login");
                              // Set before ctx.Next(), so the tests can check that a header from
                              // the head phase survives until the route's response.
                              ctx.Set("X-Guarded", "yes");
                              return ctx.Next();
                            }});
    // Not a guard, so the head phase skips it; plain_runs_ therefore counts only runs of the full
    // chain.
    admin.Use([this](Ctx& ctx) {
      ++plain_runs_;
      return ctx.Next();
    });
    // Taking every method lets a GET that carries a body reach this route, although GET is not
    // among kBodyMethods.
    admin.All("/save", [this](Ctx& ctx) -> errors::Status {
      ++served_;
      ctx.SendString("saved " + std::string(ctx.Body()));
      return {};
    });
  }

  App app_;
  int seen_code_ = 0;
  int guard_runs_ = 0;
  int plain_runs_ = 0;
  int served_ = 0;
};

// Covers each way the head phase can end. Where the guard stops the request, neither the plain
// middleware nor the route runs. With no route, or a GET, the guard passes and the rest of the
// chain still runs, but the body stays unread.
TEST_F(HeadPhaseTest, BodyIsReadOnlyWhenARouteTakesItAndTheGuardsPass) {
  // Each request is followed by a second one on the same connection, which
  // is served only when the first one's body was read.
  const std::string next = "GET /admin/save HTTP/1.1\r\nHost: t\r\nX-Token: ok\r\n\r\n";
  // In the last case both requests are served, so served and plain_runs are 2. The GET case
  // answers "saved " with nothing after it, because its five body bytes never reached the handler.
  const struct {
    const char* name;
    std::string head;
    int status;
    const char* body;
    int seen_code;  // of the error handler; 0: not called
    int served;     // the route's runs, the second request's included
    int plain_runs;
    bool body_read;
  } cases[] = {
      {"the guard refuses", "POST /admin/save HTTP/1.1\r\n", 302, "", 0, 0, 0, false},
      {"the guard fails", "POST /admin/save HTTP/1.1\r\nX-Token: fail\r\n", 500, "error page", 500,
       0, 0, false},
      {"no route", "POST /admin/none HTTP/1.1\r\nX-Token: ok\r\n", 500, "error page", 404, 0, 1,
       false},
      {"a method whose body no route reads", "GET /admin/save HTTP/1.1\r\nX-Token: ok\r\n", 200,
       "saved ", 0, 1, 1, false},
      {"guards pass and the route takes it", "POST /admin/save HTTP/1.1\r\nX-Token: ok\r\n", 200,
       "saved hello", 0, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_code_ = guard_runs_ = plain_runs_ = served_ = 0;
    const auto responses = testing::ParseResponses(
        app_.Serve(c.head + "Host: t\r\nContent-Length: 5\r\n\r\nhello" + next));
    // An unread "hello" would otherwise be taken for the start of the next request, so the
    // connection must end after one response.
    ASSERT_EQ(responses.size(), c.body_read ? 2u : 1u);
    EXPECT_EQ(responses[0].status, c.status);
    EXPECT_EQ(responses[0].body, c.body);
    EXPECT_EQ(seen_code_, c.seen_code);
    EXPECT_EQ(served_, c.served);
    EXPECT_EQ(plain_runs_, c.plain_runs);
    // Two requests give 2 and one gives 1; a guard that ran on the head and again in the chain
    // would double that.
    EXPECT_EQ(guard_runs_, c.body_read ? 2 : 1) << "a guard runs once per request";
    if (!c.body_read) {
      EXPECT_EQ(responses[0].Header("Connection"), "close");
    }
    if (c.status == 200) {
      EXPECT_EQ(responses[0].Header("X-Guarded"), "yes")
          << "what a passed guard set stays on the response";
    }
  }
}

// With no body announced there is no head phase: the guard runs as an ordinary entry of the chain,
// still once, and the connection stays open.
TEST_F(HeadPhaseTest, WithoutABodyGuardsRunInTheirPlace) {
  const auto response = testing::ParseResponse(
      app_.Serve("POST /admin/save HTTP/1.1\r\nHost: t\r\nX-Token: ok\r\n\r\n"));
  EXPECT_EQ(response.body, "saved ");
  EXPECT_EQ(guard_runs_, 1);
  EXPECT_EQ(plain_runs_, 1);
  EXPECT_EQ(response.Header("Connection"), std::nullopt);
}

// 40 bytes are within the limit of 64 but over the budget of 32, so the request gets 413 instead
// of waiting for room that can never come free.
TEST_F(HeadPhaseTest, BodyLargerThanTheWholeBudgetIsRefused) {
  const auto response = testing::ParseResponse(app_.Serve(
      "POST /admin/save HTTP/1.1\r\nHost: t\r\nX-Token: ok\r\nContent-Length: 40\r\n\r\n" +
      std::string(40, 'x')));
  EXPECT_EQ(response.body, "error page");
  EXPECT_EQ(seen_code_, 413);
  EXPECT_EQ(served_, 0);
}

// A route with a BodyLimit of its own beside one that keeps the server's.
class RouteBodyLimitTest : public ::testing::Test {
 protected:
  // The budget of 1000 is far above both limits, 8 and 100, so a 413 here comes from a limit and
  // not from the budget.
  RouteBodyLimitTest()
      : app_(Config{.error_handler = [this](Ctx& ctx, const errors::Error& err) -> errors::Status {
                      seen_code_ = errors::CodeOf(err).value_or(500);
                      ctx.Status(500);
                      ctx.SendString("error page");
                      return {};
                    },
                    .body_limit = 8,
                    .body_memory_limit = 1000}) {
    // Both routes share this handler, so they differ only in their limit and in the guard.
    const auto take = [this](Ctx& ctx) -> errors::Status {
      ++served_;
      ctx.SendString("took " + std::to_string(ctx.Body().size()));
      return {};
    };
    auto guarded = app_.Group("/g", HeadGuard{[](Ctx& ctx) -> errors::Status {
                                if (ctx.Get("X-Token") != "ok") return ctx.Redirect("/login");
                                return ctx.Next();
                              }});
    guarded.Post("/big", BodyLimit{100}, take);
    app_.Post("/small", take);
  }

  App app_;
  int seen_code_ = 0;
  int served_ = 0;
};

// Ends the header block and sends the body as one chunk followed by the empty last chunk. The size
// line is hexadecimal: 100 becomes "64" and 101 becomes "65".
std::string Chunked(size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  return "Transfer-Encoding: chunked\r\n\r\n" + std::string(line) + std::string(size, 'x') +
         "\r\n0\r\n\r\n";
}

// Ends the header block too, so a case is a request line and headers with either helper's result
// appended.
std::string Sized(size_t size) {
  return "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'x');
}

TEST_F(RouteBodyLimitTest, EachRouteMeasuresTheBodyAgainstItsOwnLimit) {
  // No blank line at the end here: Sized or Chunked adds its own header and then closes the block.
  const std::string big = "POST /g/big HTTP/1.1\r\nHost: t\r\nX-Token: ok\r\n";
  const std::string small = "POST /small HTTP/1.1\r\nHost: t\r\n";
  // Sizes sit on each limit and one byte past it. A sized body over the limit is refused on its
  // head; a chunked one names no total, so it is refused only while it is being read.
  const struct {
    const char* name;
    std::string request;
    int status;
    int seen_code;
    int served;
  } cases[] = {
      {"the route's limit exactly", big + Sized(100), 200, 0, 1},
      {"a byte over the route's limit", big + Sized(101), 500, 413, 0},
      {"chunked within the route's limit", big + Chunked(100), 200, 0, 1},
      {"chunked past the route's limit", big + Chunked(101), 500, 413, 0},
      {"the guard refuses before the route's limit counts",
       "POST /g/big HTTP/1.1\r\nHost: t\r\n" + Sized(50), 302, 0, 0},
      {"another route keeps the server's limit", small + Sized(8), 200, 0, 1},
      {"another route, a byte over the server's", small + Sized(9), 500, 413, 0},
      {"another route, chunked past the server's", small + Chunked(9), 500, 413, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen_code_ = served_ = 0;
    const auto response = testing::ParseResponse(app_.Serve(c.request));
    EXPECT_EQ(response.status, c.status);
    // 0 means the error handler was not called, as with the guard's redirect.
    EXPECT_EQ(seen_code_, c.seen_code);
    EXPECT_EQ(served_, c.served);
  }
}

}  // namespace
}  // namespace web
