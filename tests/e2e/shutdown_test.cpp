// A stop signal against the real binary: requests in flight are answered
// (even one that waits on a locked table), a kept-alive connection's next
// request is answered with "Connection: close" and one that stays quiet
// closes after a grace, nothing new is accepted, the process exits 0;
// SHUTDOWN_TIMEOUT bounds the wait and a second signal ends it at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>

#include "common/logger/test_support.h"
#include "common/web/test_http.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using web::testing::Client;

constexpr std::string_view kArticleRequest =
    "GET /article/post HTTP/1.1\r\nHost: blog.test\r\n\r\n";

class ShutdownTest : public ::testing::Test {
 protected:
  void Start(std::map<std::string, std::string> settings = DefaultSettings(FreePort())) {
    db_.Reset();
    InsertArticle(db_, ArticleRow("post", "Held", "2024-01-01"));
    server_ = std::make_unique<VelmoraServer>(Deployment(std::move(settings)));
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
    pid_ = server_->Process().Pid();
  }

  uint16_t Port() const { return static_cast<uint16_t>(server_->Port()); }

  // Sends the article request while the table is locked and waits until its
  // statement waits on the lock.
  void HoldArticleRequest(Client& client) {
    locker_.Exec("BEGIN; LOCK TABLE article IN ACCESS EXCLUSIVE MODE");
    ASSERT_TRUE(client.Send(kArticleRequest));
    ASSERT_TRUE(logger::test_support::WaitUntil([&] { return WaitingOnLock(db_) == 1; }, 5s))
        << "the page's statement never waited on the lock";
  }

  // True once the listener is gone: the signal has been taken.
  bool StoppedAccepting() {
    return logger::test_support::WaitUntil(
        [&] { return !Client(Port(), 1s).Send("GET / HTTP/1.1\r\n\r\n"); }, 5s);
  }

  TestDatabase db_;
  TestDatabase locker_;
  std::unique_ptr<VelmoraServer> server_;
  pid_t pid_ = -1;
};

TEST_F(ShutdownTest, RequestOnALockedTableIsAnsweredOnceTheLockGoesThenTheProcessExitsZero) {
  Start();
  Client idle(Port());
  ASSERT_TRUE(idle.Send("GET /robots.txt HTTP/1.1\r\nHost: blog.test\r\n\r\n"));
  ASSERT_TRUE(idle.Read());
  Client held(Port(), 15s);
  HoldArticleRequest(held);

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  std::string rest = "unset";
  // Quiet through the idle grace, while the held request still runs.
  EXPECT_TRUE(idle.ReadUntilClosed(&rest)) << "the idle connection stayed open";
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(StoppedAccepting());
  EXPECT_TRUE(server_->Process().Running()) << "the held request did not keep the process up";

  locker_.Exec("ROLLBACK");
  const auto answer = held.Read();
  ASSERT_TRUE(answer) << server_->Process().Stdout();
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("Held"), std::string::npos) << answer->body;
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(held.ReadUntilClosed());
  EXPECT_EQ(server_->Process().Wait(15s), 0) << server_->Process().Stderr();
}

// A kept-alive client that sends its next request just after the stop signal
// is answered, not cut off: the connection closes after that answer.
TEST_F(ShutdownTest, NextRequestOnAKeptAliveConnectionJustAfterTheSignalIsAnswered) {
  Start();
  Client kept(Port());
  ASSERT_TRUE(kept.Send("GET /robots.txt HTTP/1.1\r\nHost: blog.test\r\n\r\n"));
  ASSERT_TRUE(kept.Read());

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(StoppedAccepting());
  ASSERT_TRUE(kept.Send(kArticleRequest));
  const auto answer = kept.Read();
  ASSERT_TRUE(answer) << "the kept-alive connection was closed under its client";
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->body.find("Held"), std::string::npos) << answer->body;
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(kept.ReadUntilClosed());
  EXPECT_EQ(server_->Process().Wait(15s), 0) << server_->Process().Stderr();
}

// A balancer's probe that the server reads once shutdown has begun hears
// that the instance is going.
TEST_F(ShutdownTest, ReadinessProbeReadDuringShutdownIsRefused) {
  Start();
  Client probe(Port());
  ASSERT_TRUE(probe.Send("GET /readyz HTTP/1.1\r\nHost: blog.test\r\n"));
  Client held(Port(), 15s);
  HoldArticleRequest(held);

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  ASSERT_TRUE(StoppedAccepting());
  ASSERT_TRUE(probe.Send("\r\n"));
  const auto answer = probe.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "not ready");
  EXPECT_EQ(answer->Header("Connection"), "close");
  locker_.Exec("ROLLBACK");
  EXPECT_EQ(server_->Process().Wait(15s), 0);
}

TEST_F(ShutdownTest, RequestsStillRunningAtTheTimeoutAreCutOff) {
  auto settings = DefaultSettings(FreePort());
  settings["SHUTDOWN_TIMEOUT"] = "300ms";
  Start(settings);
  Client held(Port(), 15s);
  HoldArticleRequest(held);

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(server_->Process().Wait(10s), 0) << server_->Process().Stderr();
  std::string answer = "unset";
  EXPECT_TRUE(held.ReadUntilClosed(&answer));
  EXPECT_EQ(answer, "") << "the cut request got an answer";
  EXPECT_NE(
      server_->Process().Stdout().find("shutdown: requests still running after 300 ms were ended"),
      std::string::npos)
      << server_->Process().Stdout();
  locker_.Exec("ROLLBACK");
}

TEST_F(ShutdownTest, SecondSignalEndsTheProcessAtOnce) {
  Start();
  Client held(Port(), 15s);
  HoldArticleRequest(held);

  ASSERT_EQ(kill(pid_, SIGINT), 0);
  ASSERT_TRUE(StoppedAccepting());
  ASSERT_TRUE(server_->Process().Running());
  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  // Well within the ten seconds the held request could still have had.
  EXPECT_TRUE(logger::test_support::WaitUntil([&] { return !server_->Process().Running(); }, 5s));
  EXPECT_NE(server_->Process().Wait(0ms), 0);
  locker_.Exec("ROLLBACK");
}

}  // namespace
}  // namespace e2e
