// Each request's context against the real binary: a reader who goes away
// stops the statement it started (and is recorded as gone, not as an error),
// and the request id reaches both the client
// (X-Request-Id) and every error record logged for the request.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "common/db/conn.h"
#include "common/logger/test_support.h"
#include "common/web/test_http.h"
#include "tests/e2e/site_fixture.h"
#include "tests/support/velmora_server.h"

namespace e2e {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The error records of the server's log that carry `id` as request_id.
size_t ErrorRecordsOf(VelmoraServer& server, const std::string& id) {
  size_t count = 0;
  for (const auto& record : ErrorRecords(server.Process().Stdout())) {
    const auto* value = record.if_contains("request_id");
    if (value != nullptr && value->is_string() && value->as_string() == id) ++count;
  }
  return count;
}

// The status of the access-log record of the request `id`; 0 when there is
// none.
int64_t AccessStatusOf(VelmoraServer& server, const std::string& id) {
  for (const auto& record : LogRecords(server.Process().Stdout())) {
    const auto* msg = record.if_contains("msg");
    const auto* request = record.if_contains("request_id");
    const auto* status = record.if_contains("status");
    if (msg == nullptr || *msg != "request" || request == nullptr || *request != id.c_str() ||
        status == nullptr || !status->is_int64()) {
      continue;
    }
    return status->as_int64();
  }
  return 0;
}

// Renames a table for the life of the object, so that statements on it fail.
class HiddenTable {
 public:
  HiddenTable(TestDatabase& db, std::string table) : db_(db), table_(std::move(table)) {
    db_.Exec("ALTER TABLE " + table_ + " RENAME TO " + table_ + "_hidden");
  }
  ~HiddenTable() { db_.Exec("ALTER TABLE " + table_ + "_hidden RENAME TO " + table_); }
  HiddenTable(const HiddenTable&) = delete;
  HiddenTable& operator=(const HiddenTable&) = delete;

 private:
  TestDatabase& db_;
  const std::string table_;
};

std::map<std::string, std::string> WithAccessLog(std::map<std::string, std::string> settings) {
  settings["ACCESS_LOG_ENABLED"] = "true";
  return settings;
}

class RequestContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    ASSERT_TRUE(server_.Start()) << server_.Process().Stderr();
  }

  TestDatabase db_;
  VelmoraServer server_{Deployment(WithAccessLog(DefaultSettings(FreePort())))};
};

TEST_F(RequestContextTest, ReaderWhoGoesAwayHasItsStatementCancelled) {
  TestDatabase locker;
  locker.Exec("BEGIN; LOCK TABLE article IN ACCESS EXCLUSIVE MODE");
  Clock::time_point closed;
  {
    web::testing::Client reader(static_cast<uint16_t>(server_.Port()));
    ASSERT_TRUE(reader.Send(
        "GET /article/locked HTTP/1.1\r\nHost: blog.test\r\nX-Request-Id: gone-reader.1\r\n\r\n"));
    ASSERT_TRUE(logger::test_support::WaitUntil([&] { return WaitingOnLock(db_) == 1; }, 5s))
        << "the page's statement never waited on the lock";
    closed = Clock::now();
  }
  ASSERT_TRUE(logger::test_support::WaitUntil([&] { return WaitingOnLock(db_) == 0; }, 5s))
      << "the statement still waits after the reader left";
  EXPECT_LT(Clock::now() - closed, 1s);
  locker.Exec("ROLLBACK");

  // Nothing failed: the access log says that the reader left, and the
  // handler, which has finished by then, logged no error.
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return AccessStatusOf(server_, "gone-reader.1") == 499; }, 5s))
      << server_.Process().Stdout();
  EXPECT_EQ(ErrorRecordsOf(server_, "gone-reader.1"), 0u) << server_.Process().Stdout();
}

// With the article table locked, four times as many readers of uncached
// articles as the pool has connections: those that got a connection wait for
// their statement, the others for a connection, and each one has its 500
// within the statement limit and a second.
TEST_F(RequestContextTest, ReadersOfALockedTableAreAnsweredWithinTheStatementLimit) {
  constexpr int kPoolSize = 10;  // DB_MAX_OPEN_CONNS of the default settings
  TestDatabase locker;
  locker.Exec("BEGIN; LOCK TABLE article IN ACCESS EXCLUSIVE MODE");
  const auto started = Clock::now();
  std::vector<std::future<HttpResponse>> readers;
  for (int i = 0; i < 4 * kPoolSize; ++i) {
    readers.push_back(std::async(std::launch::async, [this, i] {
      HttpRequest request;
      request.target = "/article/locked-" + std::to_string(i);
      return Send(server_.Port(), request, 30s);
    }));
  }
  for (auto& reader : readers) {
    const auto answer = reader.get();
    EXPECT_EQ(answer.status, 500) << answer.raw;
    EXPECT_LT(Clock::now() - started, db::Conn::kStatementTimeout + 1s);
  }
  locker.Exec("ROLLBACK");
}

TEST_F(RequestContextTest, ErrorRecordsCarryTheIdTheResponseNames) {
  HttpResponse failed;
  HttpResponse echoed;
  {
    const HiddenTable hidden(db_, "article");
    failed = Get(server_.Port(), "/");
    echoed = Get(server_.Port(), "/article/none", {{"X-Request-Id", "reader-7_a.b"}});
  }
  ASSERT_EQ(failed.status, 500) << failed.raw;
  const auto id = failed.Header("X-Request-Id");
  ASSERT_TRUE(id.has_value()) << failed.raw;
  EXPECT_EQ(id->size(), 16u) << *id;
  EXPECT_EQ(echoed.Header("X-Request-Id"), "reader-7_a.b") << echoed.raw;

  EXPECT_TRUE(
      logger::test_support::WaitUntil([&] { return ErrorRecordsOf(server_, *id) == 1; }, 5s))
      << server_.Process().Stdout();
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return ErrorRecordsOf(server_, "reader-7_a.b") == 1; }, 5s))
      << server_.Process().Stdout();
}

}  // namespace
}  // namespace e2e
