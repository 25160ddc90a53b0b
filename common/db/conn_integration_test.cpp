// One connection against a server that stops answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "common/db/config.h"
#include "common/db/conn.h"
#include "common/db/testing/pg_test_env.h"

namespace db {
namespace {

using namespace std::chrono_literals;

// Resumes the stopped server process even when an assertion fails.
struct ResumeOnExit {
  int pid;
  ~ResumeOnExit() { kill(pid, SIGCONT); }
};

TEST(ConnTest, AStatementTheServerNeverAnswersGivesTheConnectionUp) {
  auto settings = pgtest::SettingsFromEnvironment();
  ASSERT_TRUE(settings) << settings.error().Message();
  const std::string conninfo =
      ConnectionString(WithDefaults(NewConfig(pgtest::TestOptions(*settings))));
  auto conn = Conn::Connect(context::Context::Background(), conninfo, BlockingCalls(1));
  ASSERT_TRUE(conn) << conn.error().Message();
  (*conn)->SetStatementTimeout(300ms);

  // A frozen backend still has its socket open, so only our own limit ends the wait.
  const int backend = (*conn)->BackendPid();
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  const ResumeOnExit resume{backend};
  const auto started = std::chrono::steady_clock::now();
  auto result = (*conn)->Execute(context::Context::Background(), "SELECT 1", {});
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().Message().find("no answer"), std::string::npos)
      << result.error().Message();
  EXPECT_TRUE((*conn)->Broken()) << "an unanswered connection must never return to the pool";
  EXPECT_LT(took, 3s) << "no cancel request may wait on the silent server";
}

TEST(ConnTest, AHostNameIsLookedUpOnASideThreadNeverByLibpqOnTheCaller) {
  auto settings = pgtest::SettingsFromEnvironment();
  ASSERT_TRUE(settings) << settings.error().Message();
  auto options = pgtest::TestOptions(*settings);
  options.push_back(WithHost("localhost"));
  const std::string conninfo = ConnectionString(WithDefaults(NewConfig(options)));
  const auto background = context::Context::Background();

  // Its only side thread taken: a connection that needs a lookup fails at
  // once instead of looking the name up where it stands.
  const BlockingCalls side_calls(1);
  std::promise<void> release;
  std::thread holder([&, released = release.get_future().share()] {
    side_calls.Run(
        nullptr, background, [released] { released.wait(); },
        std::chrono::steady_clock::now() + 10s);
  });
  ASSERT_TRUE(pgtest::PollUntil([&] { return side_calls.Running() == 1; }));
  auto refused = Conn::Connect(background, conninfo, side_calls);
  release.set_value();
  holder.join();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("look up host \"localhost\""), std::string::npos)
      << refused.error().Message();

  ASSERT_TRUE(pgtest::PollUntil([&] { return side_calls.Running() == 0; }));
  auto conn = Conn::Connect(background, conninfo, side_calls);
  ASSERT_TRUE(conn) << conn.error().Message();
  auto answer = (*conn)->Execute(background, "SELECT 1", {});
  EXPECT_TRUE(answer) << answer.error().Message();
}

}  // namespace
}  // namespace db
