// The fixture of the repository integration suites: the blog's schema on
// the private test cluster, emptied before every test, and one repository
// of each kind over the fixture's DB.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/testing/pg_test_env.h"
#include "common/db/tx_manager.h"
#include "internal/repositories/article_repository.h"
#include "internal/repositories/article_tag_repository.h"
#include "internal/repositories/tag_repository.h"
#include "internal/repositories/user_repository.h"

namespace repositories {

using Params = std::vector<std::optional<std::string>>;

inline std::chrono::system_clock::time_point Day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return sys_days(year{y} / month{m} / day{d});
}

class RepoTest : public db::pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    auto emptied = db_->ExecScript(
        ctx_, "TRUNCATE article, tag, article_tag, \"user\" RESTART IDENTITY CASCADE");
    ASSERT_TRUE(emptied) << emptied.error().Message();
    const auto statements = NewDB(db_);
    articles_ = InitArticleRepository(statements);
    tags_ = InitTagRepository(statements);
    links_ = InitArticleTagRepository(statements);
    users_ = InitUserRepository(statements);
    log_->Mark();
  }

  // Runs SQL directly, for rows a test needs in place.
  void Seed(const std::string& sql) {
    auto seeded = db_->ExecScript(ctx_, sql);
    ASSERT_TRUE(seeded) << sql << ": " << seeded.error().Message();
  }

  std::int64_t CountWhere(const std::string& sql) {
    std::int64_t n = -1;
    auto counted = db_->QueryRowContext(ctx_, "SELECT count(*) FROM " + sql).Scan(n);
    EXPECT_TRUE(counted) << counted.error().Message();
    return n;
  }

  // The only statement logged since the last Mark().
  db::pgtest::LoggedStatement OnlyStatement() {
    const auto logged = log_->Read();
    EXPECT_EQ(logged.size(), 1u);
    return logged.empty() ? db::pgtest::LoggedStatement{} : logged.front();
  }

  const context::Context ctx_ = context::Context::Background();
  std::shared_ptr<ArticleRepository> articles_;
  std::shared_ptr<TagRepository> tags_;
  std::shared_ptr<ArticleTagRepository> links_;
  std::shared_ptr<UserRepository> users_;
};

}  // namespace repositories
