#include "internal/repositories/user_repository.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/logger/test_support.h"
#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

using namespace std::chrono;

// A bcrypt-shaped hash: the repository stores whatever it is given.
constexpr std::string_view kHash = "$2a$10$abcdefghijklmnopqrstuuABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
// Differs from kHash, so a read shows which of the two is stored.
constexpr std::string_view kNewHash =
    "$2a$10$zyxwvutsrqponmlkjihgfeZYXWVUTSRQPONMLKJIHGFEDCBA98765";

using UserRepositoryTest = RepoTest;

// Runs outside the calls under test, so its value is the start time of a transaction of its own
// and can bracket theirs.
system_clock::time_point ServerNow(const db::DB& db) {
  system_clock::time_point now;
  EXPECT_TRUE(db.QueryRowContext(context::Context::Background(), "SELECT now()").Scan(now));
  return now;
}

TEST_F(UserRepositoryTest, SendsTheStatementsAsWritten) {
  auto id = users_->Add(ctx_, "admin", kHash);
  ASSERT_TRUE(id) << id.error().Message();
  auto logged = OnlyStatement();
  EXPECT_EQ(logged.text, "INSERT INTO \"user\" (username,password) VALUES ($1,$2) RETURNING id");
  EXPECT_EQ(logged.params, (Params{"admin", std::string(kHash)}));

  // OnlyStatement expects a single statement, so the log is marked again before each further call.
  log_->Mark();
  ASSERT_TRUE(users_->Get(ctx_, "admin"));
  logged = OnlyStatement();
  EXPECT_EQ(
      logged.text,
      "SELECT id, username, password, created_at, updated_at FROM \"user\" WHERE username = $1");
  EXPECT_EQ(logged.params, (Params{"admin"}));

  log_->Mark();
  ASSERT_TRUE(users_->UpdatePassword(ctx_, *id, kNewHash));
  logged = OnlyStatement();
  EXPECT_EQ(logged.text, "UPDATE \"user\" SET password = $1, updated_at = $2 WHERE id = $3");
  // Has to be fatal, because the next lines index into params.
  ASSERT_EQ(logged.params.size(), 3u);
  EXPECT_EQ(logged.params[0], std::string(kNewHash));
  EXPECT_EQ(logged.params[2], "1");
}

TEST_F(UserRepositoryTest, AddFillsIdAndBothTimes) {
  const auto before = ServerNow(*db_);
  auto id = users_->Add(ctx_, "admin", kHash);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 1u);
  auto user = users_->Get(ctx_, "admin");
  ASSERT_TRUE(user) << user.error().Message();
  EXPECT_EQ(user->ID, 1u);
  EXPECT_EQ(user->Username, "admin");
  EXPECT_EQ(user->Password, kHash);
  EXPECT_GE(user->CreatedAt, before);
  // One INSERT fills both times, so a new account must show them equal, not merely close.
  EXPECT_EQ(user->UpdatedAt, user->CreatedAt);
}

TEST_F(UserRepositoryTest, UpdatePasswordStampsTheChangeOnly) {
  auto id = users_->Add(ctx_, "admin", kHash);
  ASSERT_TRUE(id);
  auto created = users_->Get(ctx_, "admin");
  ASSERT_TRUE(created);
  // The change is stamped at a later server time than the creation.
  ASSERT_TRUE(
      logger::test_support::WaitUntil([&] { return ServerNow(*db_) > created->UpdatedAt; }));
  const auto before = ServerNow(*db_);
  ASSERT_TRUE(users_->UpdatePassword(ctx_, *id, kNewHash));
  const auto after = ServerNow(*db_);
  auto changed = users_->Get(ctx_, "admin");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Password, kNewHash);
  EXPECT_EQ(changed->CreatedAt, created->CreatedAt);
  EXPECT_GT(changed->UpdatedAt, created->UpdatedAt);
  EXPECT_GE(changed->UpdatedAt, before);
  EXPECT_LE(changed->UpdatedAt, after);
}

TEST_F(UserRepositoryTest, UnknownNameAndIdCases) {
  ASSERT_TRUE(users_->Add(ctx_, "admin", kHash));
  // Besides a plain miss, these names differ from "admin" by case and by a trailing space, which
  // shows that matching is exact.
  for (const char* name : {"nobody", "Admin", "admin "}) {
    auto missing = users_->Get(ctx_, name);
    ASSERT_FALSE(missing) << name;
    EXPECT_EQ(missing.error().Message(), "get: sql: no rows in result set");
    EXPECT_TRUE(errors::Is(missing.error(), db::kErrNoRows));
  }
  // Id 99 matches no row: the call succeeds, and the existing account keeps its hash.
  EXPECT_TRUE(users_->UpdatePassword(ctx_, 99, kNewHash));
  auto unchanged = users_->Get(ctx_, "admin");
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->Password, kHash);
}

// A different hash does not help: the name alone decides. The "query row: " prefix shows that the
// refusal came from running the INSERT, not from building it.
TEST_F(UserRepositoryTest, SecondAccountWithTheSameNameIsRefused) {
  ASSERT_TRUE(users_->Add(ctx_, "admin", kHash));
  auto again = users_->Add(ctx_, "admin", kNewHash);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Message().starts_with("query row: ")) << again.error().Message();
}

}  // namespace
}  // namespace repositories
