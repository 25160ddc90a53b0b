// A database that goes away under load, against the real binary: the server
// tries a new connection after a pause instead of on every request, answers
// the requests in between at once, logs the outage once as it begins and once
// as it ends, and serves pages again when the database is back.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/logger/test_support.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/held_relay.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test cluster, stopped for the life of the object unless started again
// before: the suites after this one find it running. Every suite that uses
// the cluster holds the `postgres` lock, so none runs meanwhile.
class StoppedDatabase {
 public:
  StoppedDatabase() : stopped_(Run("stop")) {}
  ~StoppedDatabase() { Start(); }
  StoppedDatabase(const StoppedDatabase&) = delete;
  StoppedDatabase& operator=(const StoppedDatabase&) = delete;

  bool Stopped() const { return stopped_; }
  bool Start() {
    if (stopped_) stopped_ = !Run("start");
    return !stopped_;
  }

 private:
  static bool Run(const std::string& verb) {
    const std::string command = "'" + (RepoRoot() / "scripts" / "pg-cluster.sh").string() + "' " +
                                verb + " '" + RequiredEnv("VELMORA_TEST_PG_CLUSTER") +
                                "' >/dev/null";
    return std::system(command.c_str()) == 0;
  }

  bool stopped_;
};

// The messages of the log records at `level`.
std::vector<std::string> Messages(const std::string& log, std::string_view level) {
  std::vector<std::string> messages;
  for (const auto& record : LogRecords(log)) {
    const auto* at = record.if_contains("level");
    const auto* msg = record.if_contains("msg");
    if (at == nullptr || msg == nullptr || !at->is_string() || !msg->is_string()) continue;
    if (at->as_string() == level) messages.emplace_back(msg->as_string());
  }
  return messages;
}

TEST(DatabaseOutageTest, RequestsDuringAnOutageAreAnsweredAtOnceAndTheOutageIsLoggedOnce) {
  // Every connection the server makes passes the relay, which counts it.
  HeldRelay database(std::stoi(RequiredEnv("VELMORA_TEST_PG_PORT")));
  database.Open();
  VelmoraServer server(Deployment(SettingsThrough(database)));
  ASSERT_TRUE(server.Start()) << server.Process().Stderr();
  ASSERT_EQ(Get(server.Port(), "/article/before").status, 404);

  StoppedDatabase stopped;
  ASSERT_TRUE(stopped.Stopped());
  const int connections_before = database.Accepted();
  constexpr int kReaders = 8;
  constexpr auto kOutage = 3s;
  std::atomic<int> failed = 0;
  std::atomic<int> other = 0;
  std::atomic<int64_t> slowest_ms = 0;
  std::vector<std::thread> readers;
  const auto until = Clock::now() + kOutage;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      for (int i = 0; Clock::now() < until; ++i) {
        const auto sent = Clock::now();
        const auto answer =
            Get(server.Port(), "/article/a" + std::to_string(r) + "-" + std::to_string(i));
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
        if (ms > slowest_ms) slowest_ms = ms;
        ++(answer.status == 500 ? failed : other);
      }
    });
  }
  for (auto& reader : readers) reader.join();
  const int connections = database.Accepted() - connections_before;
  std::cout << "during " << kOutage.count() << " s: " << failed << " requests answered 500, "
            << other << " otherwise, " << connections << " connections tried, slowest answer "
            << slowest_ms << " ms\n";
  EXPECT_GT(failed, 200);
  EXPECT_EQ(other, 0);
  // A few for the requests under way as it began, then one per pause (and
  // the connection that listens for the other instances, with pauses of
  // its own).
  EXPECT_LE(connections, 30);
  const auto errors = Messages(server.Process().Stdout(), "ERROR");
  ASSERT_EQ(errors.size(), 1u) << server.Process().Stdout();
  EXPECT_TRUE(errors[0].starts_with("database unreachable: ")) << errors[0];

  ASSERT_TRUE(stopped.Start());
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return Get(server.Port(), "/article/after").status == 404; }, 15s))
      << "pages are not served again";
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] {
        for (const auto& message : Messages(server.Process().Stdout(), "INFO")) {
          if (message.starts_with("database reachable again after ")) return true;
        }
        return false;
      },
      5s))
      << server.Process().Stdout();
  EXPECT_EQ(Messages(server.Process().Stdout(), "ERROR").size(), 1u) << server.Process().Stdout();
}

}  // namespace
}  // namespace e2e
