// The probes against the real binary: plain text that nothing keeps, outside
// the limiter; /readyz follows a database that stops answering and comes back.
#include <gtest/gtest.h>

#include <string>

#include "common/logger/test_support.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/held_relay.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Starts a real server process for each test and probes it over HTTP, reading status, body and
// headers as a client would. The first test repeats both probe paths with both methods under a
// limit of one request. The second puts a relay between the server and PostgreSQL, so the database
// can stall and come back without the real one being touched. Status keeps just the code, for
// checks that need nothing else.
int Status(int port, const std::string& path) { return Get(port, path).status; }

TEST(HealthTest, ProbesAnswerPlainTextThatNothingKeeps) {
  auto settings = DefaultSettings(FreePort());
  settings["LOGIN_RATE_LIMITER_MAX_REQUESTS"] = "1";  // any limiter in the way would show
  VelmoraServer server(Deployment(settings));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();
  for (const std::string method : {"GET", "HEAD"}) {
    for (const std::string path : {"/healthz", "/readyz"}) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(method + " " + path + " #" + std::to_string(round));
        HttpRequest request;
        request.method = method;
        request.target = path;
        const auto answer = Send(server.Port(), request);
        EXPECT_EQ(answer.status, 200) << answer.raw;
        EXPECT_EQ(answer.body, method == "GET" ? "ok" : "") << answer.raw;
        EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
        // HEAD reports the length of the body GET would send, so 2 for "ok" holds although HEAD's
        // own body is empty.
        EXPECT_EQ(answer.Header("Content-Length"), "2");
        EXPECT_EQ(answer.Header("Cache-Control"), "no-store");
      }
    }
  }
}

TEST(HealthTest, ReadinessFollowsADatabaseThatStopsAnswering) {
  HeldRelay database(std::stoi(RequiredEnv("VELMORA_TEST_PG_PORT")));
  database.Open();
  VelmoraServer server(Deployment(SettingsThrough(database)));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();
  ASSERT_EQ(Status(server.Port(), "/readyz"), 200);

  database.Freeze();
  const auto frozen = Get(server.Port(), "/readyz");
  EXPECT_EQ(frozen.status, 503) << frozen.raw;
  EXPECT_EQ(frozen.body, "not ready");
  EXPECT_EQ(frozen.Header("Cache-Control"), "no-store");
  EXPECT_EQ(Status(server.Port(), "/readyz"), 503) << "a second probe while the first ping hangs";
  EXPECT_EQ(Status(server.Port(), "/healthz"), 200);

  database.Open();
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return Status(server.Port(), "/readyz") == 200; }, 15s));
}

}  // namespace
}  // namespace e2e
