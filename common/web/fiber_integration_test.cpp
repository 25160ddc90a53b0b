// Fiber routes against the test cluster: their statements run on a
// fiber of the IO thread, which serves other requests while they wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/db/config.h"
#include "common/db/testing/pg_test_env.h"
#include "common/suspend/suspend.h"
#include "common/web/app.h"
#include "common/web/error.h"
#include "common/web/test_http.h"

namespace web {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How a route's frames ended: returned, or unwound by an exception, as a
// fiber's stack is when its event loop is destroyed under it.
struct FrameEnds {
  std::atomic<int> returned{0};
  std::atomic<int> unwound{0};
};

class FrameWatch {
 public:
  explicit FrameWatch(FrameEnds& ends) : ends_(ends) {}
  ~FrameWatch() { (std::uncaught_exceptions() > 0 ? ends_.unwound : ends_.returned).fetch_add(1); }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

 private:
  FrameEnds& ends_;
};

class FiberTest : public db::pgtest::PgTest {
 protected:
  // Stops the app while the members its handlers use through the captured this still exist. One
  // test has already called Shutdown by then, so a second call has to be harmless.
  void TearDown() override {
    if (app_) app_->Shutdown();
  }

  // One IO thread and `handler_threads`, routes that sleep in the database
  // for ?s= seconds, that read the table fiber_locked on a fiber and on the
  // handler pool, one that fails, and one answered inline.
  void Serve(std::shared_ptr<db::DB> database, int handler_threads = 1) {
    database_ = std::move(database);
    app_ = std::make_unique<App>(
        Config{.error_handler = [this](Ctx& ctx, const errors::Error& err) -> errors::Status {
                 error_thread_ = std::this_thread::get_id();
                 ctx.Status(errors::CodeOf(err).value_or(500));
                 ctx.SendString("error page");
                 return {};
               },
               .access_log =
                   [this](const Ctx&, const Access& access) {
                     std::lock_guard lock(access_mutex_);
                     access_statuses_.push_back(access.status);
                   },
               .io_threads = 1,
               .handler_threads = handler_threads});
    app_->Use([this](Ctx& ctx) {
      ++middleware_runs_;
      return ctx.Next();
    });
    app_->Get("/inline", Placement::kIoThread, [this](Ctx& ctx) -> errors::Status {
      io_thread_ = std::this_thread::get_id();
      io_tid_ = ::gettid();
      ctx.SendString("inline");
      return {};
    });
    // A hit answers on the IO thread; anything else reads the database.
    app_->Get("/sleep", Placement::kFiber, [this](Ctx& ctx) -> errors::Status {
      if (ctx.Query("hit")) {
        ctx.SendString("hit");
        return {};
      }
      if (ctx.OnIoThread()) return ctx.HandOver();
      const FrameWatch watch(frames_);
      sleep_thread_ = std::this_thread::get_id();
      auto slept = database_->ExecContext(ctx.Context(), "SELECT pg_sleep($1::float8)",
                                          std::string(ctx.Query("s").value_or("0")));
      if (!slept) return errors::Fail(std::move(slept.error()));
      ctx.SendString("slept");
      return {};
    });
    const auto read_locked = [this](Ctx& ctx) -> errors::Status {
      if (ctx.OnIoThread()) return ctx.HandOver();
      auto read = database_->ExecContext(ctx.Context(), "SELECT count(*) FROM fiber_locked");
      if (!read) return errors::Fail(std::move(read.error()));
      ctx.SendString("read");
      return {};
    };
    app_->Get("/locked", Placement::kFiber, read_locked);
    app_->Get("/locked-on-pool", read_locked);
    app_->Get("/offload", Placement::kFiber, [this](Ctx& ctx) -> errors::Status {
      if (ctx.OnIoThread()) return ctx.HandOver();
      const FrameWatch watch(frames_);
      const auto hold =
          std::chrono::milliseconds(std::stoi(std::string(ctx.Query("ms").value_or("300"))));
      suspend::Offload(ctx.Context(), [this, hold] {
        offload_thread_ = std::this_thread::get_id();
        std::this_thread::sleep_for(hold);  // work that would hold the IO thread
      });
      ctx.SendString("offloaded");
      return {};
    });
    // A database read that belongs on the pool or a fiber, placed wrongly.
    app_->Get("/misplaced", Placement::kIoThread, [this](Ctx& ctx) -> errors::Status {
      auto read = database_->ExecContext(ctx.Context(), "SELECT 1");
      if (!read) return errors::Fail(std::move(read.error()));
      ctx.SendString("read on the IO thread");
      return {};
    });
    app_->Get("/missing", Placement::kFiber, [](Ctx& ctx) -> errors::Status {
      if (ctx.OnIoThread()) return ctx.HandOver();
      return errors::Fail(NewError(404));
    });
    auto port = app_->Start("127.0.0.1:0");
    ASSERT_TRUE(port) << port.error().Message();
    port_ = *port;
  }

  // Each call opens its own connection, so calls from several threads share no socket. The timeout
  // has to outlast the route's own wait.
  std::optional<testing::Response> Get(std::string_view target,
                                       std::chrono::milliseconds timeout = 10s) const {
    testing::Client client(port_, timeout);
    if (!client.Send("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n")) return {};
    return client.Read();
  }

  // How many statements of the test database are running pg_sleep now.
  int SleepsRunning() const {
    // Tests wait for 0 or 1, so a count that was never read must not look like either.
    int n = -1;
    // The pattern is anchored at the start, so this query, which begins with SELECT count, does
    // not count itself.
    auto read = db_->QueryRowContext(context::Context::Background(),
                                     "SELECT count(*)::int FROM pg_stat_activity "
                                     "WHERE query LIKE 'SELECT pg_sleep%' AND state = 'active'")
                    .Scan(n);
    EXPECT_TRUE(read) << read.error().Message();
    return n;
  }

  // Holds fiber_locked in a transaction of the fixture's own pool until
  // the lock goes.
  std::shared_ptr<db::Tx> LockTable() {
    const auto ctx = context::Context::Background();
    auto created = db_->ExecScript(ctx, "CREATE TABLE IF NOT EXISTS fiber_locked (id int)");
    EXPECT_TRUE(created) << created.error().Message();
    auto tx = db_->BeginTx(ctx, db::TxOptions{});
    EXPECT_TRUE(tx) << tx.error().Message();
    if (!tx) return nullptr;
    auto locked = (*tx)->ExecScript(ctx, "LOCK TABLE fiber_locked IN ACCESS EXCLUSIVE MODE");
    EXPECT_TRUE(locked) << locked.error().Message();
    return *tx;
  }

  std::vector<int> AccessStatuses() {
    std::lock_guard lock(access_mutex_);
    return access_statuses_;
  }

  std::shared_ptr<db::DB> database_;
  std::unique_ptr<App> app_;
  std::mutex access_mutex_;
  std::vector<int> access_statuses_;
  uint16_t port_ = 0;
  std::atomic<std::thread::id> io_thread_;
  std::atomic<int> io_tid_{0};
  std::atomic<std::thread::id> sleep_thread_;
  std::atomic<std::thread::id> error_thread_;
  std::atomic<std::thread::id> offload_thread_;
  std::atomic<int> middleware_runs_{0};
  FrameEnds frames_;
};

TEST_F(FiberTest, AStatementWaitsOnTheIoThreadWhichServesOthersMeanwhile) {
  Serve(OpenDB());
  // This request must come first: it fills io_thread_ for the comparison at the end.
  ASSERT_EQ(Get("/inline")->status, 200);
  auto slow = std::async(std::launch::async, [this] { return Get("/sleep?s=0.5"); });
  ASSERT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 1; }));

  // The statement is known to be running now. A held IO thread would answer only after the rest of
  // the 0.5 s sleep, hence the lower limit of 250 ms.
  const auto started = Clock::now();
  const auto inline_answer = Get("/inline");
  ASSERT_TRUE(inline_answer);
  EXPECT_EQ(inline_answer->body, "inline");
  EXPECT_LT(Clock::now() - started, 250ms) << "the only IO thread was held by the statement";

  const auto slept = slow.get();
  ASSERT_TRUE(slept);
  EXPECT_EQ(slept->body, "slept");
  EXPECT_EQ(sleep_thread_.load(), io_thread_.load()) << "the route ran on the handler pool";
}

TEST_F(FiberTest, TheChainRunsOncePerRequestOnAHitAndOnAMiss) {
  Serve(OpenDB());
  for (const std::string_view target : {"/sleep?hit=1", "/sleep?s=0", "/missing"}) {
    middleware_runs_ = 0;
    const auto answer = Get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->body, target == "/sleep?hit=1" ? "hit"
                            : target == "/sleep?s=0" ? "slept"
                                                     : "error page")
        << target;
    EXPECT_EQ(middleware_runs_.load(), 1) << target;
  }
}

TEST_F(FiberTest, AStatementOfARouteMisplacedOnTheIoThreadEndsTheProcess) {
  // Release builds check where asked to.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the death test's child reads it, no thread writes it
  ::setenv("VELMORA_BLOCKING_CHECKS", "1", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Serve(OpenDB());
        Get("/misplaced", 5s);
      },
      "blocking wait on an IO thread outside a fiber: a poll on a database socket");
}

// A fiber that waits (for its statement, or for a connection at the pool's
// limit) lets its IO thread sleep until the event it waits for, and a client
// that leaves ends the wait at once.
TEST_F(FiberTest, AWaitingFiberSleepsUntilItsEventOrItsClientLeaves) {
  const struct {
    const char* name;
    uint16_t max_open_conns;  // 0: no limit
    bool pool_wait;           // another request holds the only connection
  } cases[] = {{"a statement", 0, false}, {"a pool wait", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<db::Option> options;
    if (c.max_open_conns > 0) options.push_back(db::WithMaxOpenConns(c.max_open_conns));
    Serve(OpenDB(options));
    ASSERT_EQ(Get("/inline")->status, 200);
    std::future<std::optional<testing::Response>> holder;
    const auto waiting = [&] {
      return SleepsRunning() == 1 && (!c.pool_wait || database_->Stats().waiting == 1);
    };
    const auto ended = [&] {
      return c.pool_wait ? database_->Stats().waiting == 0 : SleepsRunning() == 0;
    };
    if (c.pool_wait) {
      holder = std::async(std::launch::async, [this] { return Get("/sleep?s=30", 35s); });
      ASSERT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 1; }));
    }
    auto waiter = std::make_unique<testing::Client>(port_, 35s);
    ASSERT_TRUE(waiter->Send("GET /sleep?s=30 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(db::pgtest::PollUntil(waiting, 5s));

    const auto waiting_from = testing::ThreadSleeps();
    std::this_thread::sleep_for(2s);
    // Looking every 20 or 50 ms would have woken it 40 times or more.
    EXPECT_LT(testing::SleepsSince(waiting_from, {io_tid_.load()}), 10);

    waiter.reset();
    EXPECT_TRUE(db::pgtest::PollUntil(ended, c.pool_wait ? 1s : 3s)) << "the wait went on";
    app_->Shutdown();
    if (holder.valid()) holder.get();
  }
}

TEST_F(FiberTest, FibersOfOneThreadShareTheLastConnectionWithoutDeadlock) {
  // Each takes the only connection in turn; a waiter that blocked the
  // thread would keep the holder from ever giving it back.
  Serve(OpenDB({db::WithMaxOpenConns(1)}));
  const auto started = Clock::now();
  std::vector<std::future<std::optional<testing::Response>>> requests;
  for (int i = 0; i < 3; ++i) {
    requests.push_back(std::async(std::launch::async, [this] { return Get("/sleep?s=0.2"); }));
  }
  for (auto& request : requests) {
    const auto answer = request.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // Three sleeps of 0.2 s in turn take at least 0.6 s, while a deadlock would last until Get's 10
  // s timeout.
  EXPECT_LT(Clock::now() - started, 3s);
}

TEST_F(FiberTest, AClientThatGoesAwayEndsItsStatement) {
  Serve(OpenDB());
  {
    // The client lives only in this block, so its connection goes away while the statement still
    // sleeps.
    testing::Client client(port_);
    ASSERT_TRUE(client.Send("GET /sleep?s=30 HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 1; }));
  }
  // The sleep lasts 30 s, so the count can fall to 0 within 3 s only if the statement was ended
  // early.
  EXPECT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 0; }, 3s));
  EXPECT_EQ(Get("/inline")->status, 200);
}

TEST_F(FiberTest, ShutdownEndsAStatementInProgress) {
  Serve(OpenDB());
  // The 35 s timeout is longer than the sleep, so it is Shutdown that ends the statement and not a
  // client giving up.
  auto slow = std::async(std::launch::async, [this] { return Get("/sleep?s=30", 35s); });
  ASSERT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 1; }));
  const auto started = Clock::now();
  app_->Shutdown();
  EXPECT_LT(Clock::now() - started, 3s);
  // What the client received is left open; only the end of the request matters.
  slow.get();
  EXPECT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 0; }, 3s));
}

TEST_F(FiberTest, OffloadedWorkLeavesTheIoThreadFree) {
  Serve(OpenDB());
  ASSERT_EQ(Get("/inline")->status, 200);
  auto slow = std::async(std::launch::async, [this] { return Get("/offload"); });
  // Timing starts once the offloaded work has begun; it then sleeps 300 ms, above the 200 ms
  // allowed for /inline.
  ASSERT_TRUE(
      db::pgtest::PollUntil([this] { return offload_thread_.load() != std::thread::id(); }, 5s));

  const auto started = Clock::now();
  ASSERT_EQ(Get("/inline")->status, 200);
  EXPECT_LT(Clock::now() - started, 200ms) << "the offloaded work held the IO thread";

  const auto answer = slow.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "offloaded");
  EXPECT_NE(offload_thread_.load(), io_thread_.load());
}

TEST_F(FiberTest, ErrorsAreHandledOnTheHandlerPool) {
  Serve(OpenDB());
  ASSERT_EQ(Get("/inline")->status, 200);
  const auto answer = Get("/missing");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "error page");
  // The route fails on its fiber, yet the error handler noted another thread than the one that
  // answered /inline.
  EXPECT_NE(error_thread_.load(), io_thread_.load());
}

// A stop while fibers wait: each fiber is woken by its wait's end and
// returns before the server tears its event loop down.
struct StopCase {
  const char* name;
  int max_open_conns;  // 0: no limit
  std::vector<std::string> targets;
  // True once every request waits where the case means it to.
  bool (*waiting)(const class FiberStopTest&);
};

class FiberStopTest : public FiberTest, public ::testing::WithParamInterface<StopCase> {
 public:
  int Sleeps() const { return SleepsRunning(); }
  bool Offloaded() const { return offload_thread_.load() != std::thread::id(); }
  int PoolWaiters() const { return database_->Stats().waiting; }
};

TEST_P(FiberStopTest, EveryFiberReturnsBeforeTheServerStops) {
  const StopCase& test = GetParam();
  std::vector<db::Option> options;
  if (test.max_open_conns > 0) {
    options.push_back(db::WithMaxOpenConns(static_cast<uint16_t>(test.max_open_conns)));
  }
  Serve(OpenDB(options));
  std::vector<std::future<std::optional<testing::Response>>> requests;
  for (const std::string& target : test.targets) {
    requests.push_back(std::async(std::launch::async, [this, target] { return Get(target, 30s); }));
  }
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return test.waiting(*this); }, 5s));

  app_->Shutdown();
  EXPECT_EQ(frames_.unwound.load(), 0) << "a fiber was destroyed with live frames";
  EXPECT_EQ(frames_.returned.load(), static_cast<int>(test.targets.size()));
  for (auto& request : requests) request.get();
  EXPECT_TRUE(db::pgtest::PollUntil([this] { return SleepsRunning() == 0; }, 3s));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FiberStopTest,
    ::testing::Values(StopCase{"DuringAStatement",
                               0,
                               {"/sleep?s=30"},
                               [](const FiberStopTest& t) { return t.Sleeps() == 1; }},
                      // Longer than any fixed wind-down a stop could wait.
                      StopCase{"DuringOffload",
                               0,
                               {"/offload?ms=7000"},
                               [](const FiberStopTest& t) { return t.Offloaded(); }},
                      // The only connection is held by one statement; the other waits for it.
                      StopCase{"DuringAPoolWait",
                               1,
                               {"/sleep?s=30", "/sleep?s=30"},
                               [](const FiberStopTest& t) {
                                 return t.Sleeps() == 1 && t.PoolWaiters() == 1;
                               }}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// With the table locked, the readers that got the pool's connections wait
// for their statements and the others for a connection: every one is
// answered, with a 500, within the statement limit and a second, whether it
// waits parked on a fiber or on a handler thread.
TEST_F(FiberTest, ReadersOfALockedTableAreAnsweredWithinTheStatementLimit) {
  constexpr int kPoolSize = 3;
  constexpr auto kLimit = 1s;
  auto database = OpenDB({db::WithMaxOpenConns(kPoolSize)});
  ASSERT_TRUE(database);
  database->SetStatementTimeout(kLimit);
  Serve(database, 4 * kPoolSize);
  for (const char* path : {"/locked", "/locked-on-pool"}) {
    SCOPED_TRACE(path);
    const auto lock = LockTable();
    ASSERT_TRUE(lock);
    const auto started = Clock::now();
    std::vector<std::future<std::optional<testing::Response>>> readers;
    for (int i = 0; i < 4 * kPoolSize; ++i) {
      readers.push_back(std::async(std::launch::async, [this, path] { return Get(path); }));
    }
    for (auto& reader : readers) {
      const auto answer = reader.get();
      ASSERT_TRUE(answer) << "no answer";
      EXPECT_EQ(answer->status, 500);
      EXPECT_LT(Clock::now() - started, kLimit + 1s);
    }
    EXPECT_TRUE(lock->Rollback());
  }
}

// A reader who leaves while it waits for a connection has its access-log
// record, which says that it left.
TEST_F(FiberTest, AReaderWhoLeavesWhileWaitingForAConnectionIsRecorded) {
  auto database = OpenDB({db::WithMaxOpenConns(1)});
  ASSERT_TRUE(database);
  Serve(database);
  const auto lock = LockTable();
  ASSERT_TRUE(lock);
  auto holder = std::async(std::launch::async, [this] { return Get("/locked"); });
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return database->Stats().open == 1; }));
  {
    testing::Client leaver(port_);
    ASSERT_TRUE(leaver.Send("GET /locked HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(db::pgtest::PollUntil([&] { return database->Stats().waiting == 1; }));
  }
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return AccessStatuses().size() == 1; }));
  EXPECT_EQ(AccessStatuses(), std::vector<int>{499});
  EXPECT_TRUE(lock->Rollback());
  const auto held = holder.get();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->body, "read");
}

}  // namespace
}  // namespace web
