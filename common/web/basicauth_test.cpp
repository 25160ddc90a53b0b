// Basic authentication: header parsing and the 401 answer.
#include "common/web/basicauth.h"

#include <gtest/gtest.h>

#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

TEST(BasicAuthTest, ParsesTheHeader) {
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(basicauth::ParseAuthorization("Basic YWRtaW46c2VjcmV0"), Pair("admin", "secret"));
  EXPECT_EQ(basicauth::ParseAuthorization("BASIC YWRtaW46c2VjcmV0"), Pair("admin", "secret"));
  EXPECT_EQ(basicauth::ParseAuthorization("basic YTpiOmM="), Pair("a", "b:c"));
  EXPECT_EQ(basicauth::ParseAuthorization("basic Og=="), Pair("", ""));
  for (const char* bad :
       {"", "Basic", "Basic ", "Bearer YWRtaW46c2VjcmV0", "BasicYWRtaW46c2VjcmV0",
        "Basic YWRtaW4=", "Basic YWRtaW46c2VjcmV0!", "Basic YW=taW46", "Basic YWRtaW46c2VjcmV"}) {
    EXPECT_FALSE(basicauth::ParseAuthorization(bad)) << bad;
  }
}

TEST(BasicAuthTest, GuardsTheRoute) {
  App app(Config{});
  app.Get("/metrics", basicauth::New({.users = {{"admin", "secret"}}}),
          [](Ctx& ctx) -> errors::Status {
            ctx.SendString("figures for " + std::any_cast<std::string>(*ctx.Locals("username")));
            return {};
          });
  const auto send = [&app](const std::string& auth) {
    return testing::ParseResponse(
        app.Serve("GET /metrics HTTP/1.1\r\nHost: t\r\n" + auth + "\r\n"));
  };
  const auto ok = send("Authorization: bAsIc YWRtaW46c2VjcmV0\r\n");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "figures for admin");
  for (const char* header : {"", "Authorization: Basic YWRtaW46c2VjcmV1\r\n",  // admin:secreu
                             "Authorization: Basic cm9vdDpzZWNyZXQ=\r\n",      // root:secret
                             "Authorization: Basic YWRtaW46c2VjcmV0MQ==\r\n",  // admin:secret1
                             "Authorization: Basic !!!!\r\n"}) {
    const auto refused = send(header);
    EXPECT_EQ(refused.status, 401) << header;
    EXPECT_EQ(refused.Header("WWW-Authenticate"), "basic realm=Restricted");
    EXPECT_EQ(refused.body, "Unauthorized");
  }
}

}  // namespace
}  // namespace web
