// Each request's context against the real binary: a reader who goes away
// stops the statement it started, and the request id reaches both the client
// (X-Request-Id) and every error record logged for the request.
#include <gtest/gtest.h>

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

class RequestContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.Reset();
    ASSERT_TRUE(server_.Start()) << server_.Process().Stderr();
  }

  TestDatabase db_;
  VelmoraServer server_{Deployment(DefaultSettings(FreePort()))};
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

  // The handler logs the cancelled statement's failure under the reader's id.
  EXPECT_TRUE(logger::test_support::WaitUntil(
      [&] { return ErrorRecordsOf(server_, "gone-reader.1") == 1; }, 5s))
      << server_.Process().Stdout();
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
