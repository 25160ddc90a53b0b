// One connection against a server that stops answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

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

}  // namespace
}  // namespace db
