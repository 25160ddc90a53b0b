// What the request step (App::Serve, the path the server takes) refuses on
// the head: a request that names no host or two, or folds a header line.
#include <gtest/gtest.h>

#include <string>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

class RequestStepTest : public ::testing::Test {
 protected:
  RequestStepTest()
      : app_(Config{.error_handler = [this](Ctx& ctx, const errors::Error& err) -> errors::Status {
          seen_code_ = errors::CodeOf(err).value_or(500);
          ctx.Status(500);
          ctx.SendString("error page");
          return {};
        }}) {
    app_.Post("/echo", [this](Ctx& ctx) -> errors::Status {
      ++served_;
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
    seen_code_ = 0;
    served_ = 0;
    const auto responses = testing::ParseResponses(app_.Serve(c.request + hidden));
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].body, "error page");
    EXPECT_EQ(seen_code_, 400);
    EXPECT_EQ(responses[0].Header("Connection"), "close");
    EXPECT_EQ(served_, 0);
  }
}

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

}  // namespace
}  // namespace web
