// The real binary against a database that stops answering without closing
// anything (every process of the test cluster stopped): a reader who leaves
// a page that waits on it, or a stop signal, cancels the statement. The
// cancel request itself cannot reach the frozen server, so it must neither
// hold the IO thread that serves everyone else nor the stop.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "common/web/test_http.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using web::testing::Client;

constexpr auto kShutdownTimeout = 2s;

// The calling thread on one CPU for its life: a server started meanwhile
// inherits it and runs a single IO thread, which every connection shares.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof before_, &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof before_, &before_); }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;

 private:
  cpu_set_t before_{};
};

enum class Route { kFiber, kPool };
enum class Ending { kReaderLeaves, kServerStops };

struct Case {
  const char* name;
  Route route;
  Ending ending;
};

// An uncached article waits on a fiber of the IO thread; the sign-in's
// lookup of the user waits on the handler pool.
std::string RequestOf(Route route) {
  if (route == Route::kFiber) return "GET /article/post HTTP/1.1\r\nHost: blog.test\r\n\r\n";
  const std::string form = "username=nobody&password=secret";
  return "POST /admin/login HTTP/1.1\r\nHost: blog.test\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(form.size()) + "\r\n\r\n" + form;
}

class FrozenDatabaseTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    db_.Reset();
    InsertArticle(db_, ArticleRow("post", "Held", "2024-01-01"));
    auto settings = DefaultSettings(FreePort());
    settings["SHUTDOWN_TIMEOUT"] = std::to_string(kShutdownTimeout.count()) + "s";
    server_ = std::make_unique<VelmoraServer>(Deployment(settings));
    const OneCpu one_cpu;
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  uint16_t Port() const { return static_cast<uint16_t>(server_->Port()); }

  // The cached main page on `client`'s kept-alive connection, and how long
  // it took; nothing when it did not come.
  static std::optional<Clock::duration> CachedPage(Client& client) {
    const auto started = Clock::now();
    if (!client.Send("GET / HTTP/1.1\r\nHost: blog.test\r\n\r\n")) return std::nullopt;
    const auto answer = client.Read();
    if (!answer || answer->status != 200) return std::nullopt;
    return Clock::now() - started;
  }

  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

TEST_P(FrozenDatabaseTest, TheCancelHoldsNeitherTheIoThreadNorTheStop) {
  const Case& test = GetParam();
  // Kept alive on the only IO thread, its page cached before the freeze.
  Client neighbour(Port(), 3s);
  ASSERT_TRUE(CachedPage(neighbour));
  ASSERT_TRUE(CachedPage(neighbour));

  const FrozenCluster frozen;
  auto reader = std::make_unique<Client>(Port(), 30s);
  ASSERT_TRUE(reader->Send(RequestOf(test.route)));
  std::this_thread::sleep_for(500ms);  // its statement has gone out and waits

  if (test.ending == Ending::kReaderLeaves) {
    reader.reset();
    // The cancel starts within a moment of the close and cannot finish.
    for (int round = 0; round < 6; ++round) {
      std::this_thread::sleep_for(200ms);
      const auto took = CachedPage(neighbour);
      ASSERT_TRUE(took) << "round " << round << ": no cached page while the cancel waits";
      EXPECT_LT(*took, 200ms) << "round " << round << ": the IO thread was held";
    }
  }

  const auto signalled = Clock::now();
  ASSERT_EQ(kill(server_->Process().Pid(), SIGTERM), 0);
  // The cut-off requests' cancels are given a second at most beyond the
  // timeout; the watchdog would end the process with 1 after five.
  const int status = server_->Process().Wait(kShutdownTimeout + 3s);
  const auto stopping = Clock::now() - signalled;
  EXPECT_EQ(status, 0) << server_->Process().Stderr();
  EXPECT_LT(stopping, kShutdownTimeout + 2s);
  if (reader) {
    std::string answer = "unset";
    EXPECT_TRUE(reader->ReadUntilClosed(&answer));
    EXPECT_EQ(answer, "") << "the cut-off request got an answer";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrozenDatabaseTest,
    ::testing::Values(Case{"FiberRouteReaderLeaves", Route::kFiber, Ending::kReaderLeaves},
                      Case{"FiberRouteServerStops", Route::kFiber, Ending::kServerStops},
                      Case{"PoolRouteReaderLeaves", Route::kPool, Ending::kReaderLeaves},
                      Case{"PoolRouteServerStops", Route::kPool, Ending::kServerStops}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
