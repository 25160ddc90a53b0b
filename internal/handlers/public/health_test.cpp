// The readiness probe's ping: its outcome, its bound, and one ping at a time
// however many probes wait on a database that does not answer.
#include "internal/handlers/public/health.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace handler {
namespace {

using namespace std::chrono_literals;

TEST(ReadinessTest, TheDatabaseAnswersWhenItsPingSucceeds) {
  const Readiness up([](const context::Context&) -> errors::Status { return {}; }, 1s);
  const Readiness down(
      [](const context::Context&) -> errors::Status { return errors::Fail("refused"); }, 1s);
  EXPECT_TRUE(up.DatabaseAnswers());
  EXPECT_FALSE(down.DatabaseAnswers());
}

TEST(ReadinessTest, PingGetsTheBoundAsItsDeadline) {
  std::promise<bool> has_deadline;
  const Readiness readiness(
      [&](const context::Context& ctx) -> errors::Status {
        has_deadline.set_value(ctx.Deadline().has_value());
        return {};
      },
      1s);
  EXPECT_TRUE(readiness.DatabaseAnswers());
  EXPECT_TRUE(has_deadline.get_future().get());
}

TEST(ReadinessTest, ProbesOfASilentDatabaseShareOnePing) {
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  auto pings = std::make_shared<std::atomic<int>>(0);
  const auto readiness = std::make_shared<const Readiness>(
      [pings, release](const context::Context&) -> errors::Status {
        ++*pings;
        release.wait();  // ignores its deadline, as a stuck connection would
        return {};
      },
      20ms);
  std::vector<std::future<bool>> probes;
  for (int i = 0; i < 4; ++i) {
    probes.push_back(
        std::async(std::launch::async, [readiness] { return readiness->DatabaseAnswers(); }));
  }
  for (auto& probe : probes) EXPECT_FALSE(probe.get());
  EXPECT_FALSE(readiness->DatabaseAnswers());
  EXPECT_EQ(pings->load(), 1);

  release_promise.set_value();
  // Once the database answers again, so does the probe.
  EXPECT_TRUE(readiness->DatabaseAnswers());
}

}  // namespace
}  // namespace handler
