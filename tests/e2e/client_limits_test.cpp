// What one client may hold of the real binary: its connections, and the
// memory of request bodies that nothing will read.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "common/web/test_http.h"
#include "tests/support/pg.h"
#include "tests/support/process.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

class ClientLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reset(); }

  void StartServer(const std::map<std::string, std::string>& overrides) {
    auto settings = DefaultSettings(FreePort());
    for (const auto& [key, value] : overrides) settings[key] = value;
    server_ = std::make_unique<VelmoraServer>(DeploymentOptions{.settings = settings});
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  uint16_t Port() const { return static_cast<uint16_t>(server_->Port()); }

  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

bool ServesLoginPage(web::testing::Client& client) {
  if (!client.Send("GET /admin/login HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return false;
  const auto response = client.Read();
  return response && response->status == 200;
}

TEST_F(ClientLimitsTest, ConnectionsPastALimitCloseAtOnce) {
  const struct {
    const char* name;
    std::map<std::string, std::string> settings;
  } cases[] = {
      {"MAX_CONNECTIONS", {{"MAX_CONNECTIONS", "2"}}},
      {"MAX_CONNECTIONS_PER_IP", {{"MAX_CONNECTIONS_PER_IP", "2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartServer(c.settings);
    auto first = std::make_unique<web::testing::Client>(Port());
    web::testing::Client second(Port());
    ASSERT_TRUE(ServesLoginPage(*first));
    ASSERT_TRUE(ServesLoginPage(second));

    web::testing::Client third(Port());
    std::string said = "(still open)";
    EXPECT_TRUE(third.ReadUntilClosed(&said));
    EXPECT_EQ(said, "");

    first.reset();
    bool room_again = false;
    for (int attempt = 0; attempt < 200 && !room_again; ++attempt) {
      web::testing::Client next(Port(), 1s);
      room_again = ServesLoginPage(next);
    }
    EXPECT_TRUE(room_again);
    server_.reset();
  }
}

// A body announced at 4 MiB less one byte that no route will read: answered
// from the head at once, long before the body's 30 s deadline, and the
// connection closes without the body being read.
TEST_F(ClientLimitsTest, BodyThatNothingWillReadIsAnsweredFromItsHead) {
  StartServer({});
  const struct {
    const char* name;
    std::string request_line;
    int status;
  } cases[] = {
      {"anonymous, to a signed-in route", "POST /admin/tag/add HTTP/1.1", 302},
      {"no such route", "POST /no/such/page HTTP/1.1", 404},
      {"a route that takes no body", "POST / HTTP/1.1", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::testing::Client client(Port(), 5s);
    ASSERT_TRUE(client.Send(c.request_line +
                            "\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: 4194303\r\n\r\n" +
                            std::string(1024, 'x')));
    const auto response = client.Read();
    ASSERT_TRUE(response) << "no answer before the body came";
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->Header("Connection"), "close");
  }
}

}  // namespace
