// The repositories over a fake statement interface: how each failure is
// wrapped, and what is not sent at all.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/repositories/article_repository.h"
#include "internal/repositories/article_tag_repository.h"
#include "internal/repositories/tag_repository.h"
#include "internal/repositories/user_repository.h"

namespace repositories {
namespace {

// Attached to the fake's error, so that the tests can tell whether the cause survives the
// wrapping.
const errors::Kind kClientError{"client error"};

// Answers every statement with the same error, and records what was sent.
class FailingDB final : public DB {
 public:
  // Holds copies, because the query view and the arguments belong to the caller and may be gone
  // once the call returns.
  struct Call {
    std::string op;
    std::string text;
    db::Args args;
  };

  errors::Status SelectContext(const context::Context&, db::Destination&, std::string_view query,
                               const db::Args& args) const override {
    return Record("select", query, args);
  }
  errors::Status GetContext(const context::Context&, db::Destination&, std::string_view query,
                            const db::Args& args) const override {
    return Record("get", query, args);
  }
  errors::Result<std::int64_t> ExecContext(const context::Context&, std::string_view query,
                                           const db::Args& args) const override {
    if (auto st = Record("exec", query, args); !st) return errors::Fail(std::move(st.error()));
    return 0;
  }
  db::Row QueryRowContext(const context::Context&, std::string_view query,
                          const db::Args& args) const override {
    return db::Row(Record("query row", query, args).error());
  }
  errors::Result<std::shared_ptr<const db::Rows>> Query(const context::Context&,
                                                        std::string_view query,
                                                        const db::Args& args) const override {
    return errors::Fail(Record("query", query, args).error());
  }

  // Mutable because the interface's methods are const; public so that tests can read and clear it.
  mutable std::vector<Call> calls;

 private:
  // Stores the call before failing, so a test can inspect what was sent even though every
  // statement fails.
  errors::Status Record(const char* op, std::string_view query, const db::Args& args) const {
    calls.push_back({op, std::string(query), args});
    return errors::Fail(errors::Error("connection refused").WithKind(kClientError));
  }
};

TEST(RepositoriesTest, WrapEachFailureAndKeepTheCause) {
  auto fake = std::make_shared<FailingDB>();
  const auto articles = InitArticleRepository(std::shared_ptr<const DB>(fake));
  const auto tags = InitTagRepository(std::shared_ptr<const DB>(fake));
  const auto links = InitArticleTagRepository(std::shared_ptr<const DB>(fake));
  const auto users = InitUserRepository(std::shared_ptr<const DB>(fake));
  const auto ctx = context::Context::Background();
  const auto error_of = [](const auto& result) -> errors::Error {
    return result ? errors::Error("<no error>") : result.error();
  };

  struct Case {
    const char* name;
    const char* op;  // the interface operation the repository must use
    std::function<errors::Error()> run;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"GetAllPreview", "select", [&] { return error_of(articles->GetAllPreview(ctx)); },
       "select: "},
      {"GetAll", "query", [&] { return error_of(articles->GetAll(ctx)); }, "select: "},
      {"GetPreviewByTagID", "select", [&] { return error_of(articles->GetPreviewByTagID(ctx, 1)); },
       "select: "},
      {"GetByURL", "get", [&] { return error_of(articles->GetByURL(ctx, "u")); }, "get: "},
      {"GetByID", "get", [&] { return error_of(articles->GetByID(ctx, 1)); }, "get: "},
      {"Add", "query row", [&] { return error_of(articles->Add(ctx, {})); }, "query row: "},
      {"Update", "exec", [&] { return error_of(articles->Update(ctx, {})); }, "exec: "},
      {"Delete", "exec", [&] { return error_of(articles->Delete(ctx, 1)); }, "exec: "},
      {"tag GetAllUsed", "select", [&] { return error_of(tags->GetAllUsed(ctx)); }, "select: "},
      {"tag GetByURL", "get", [&] { return error_of(tags->GetByURL(ctx, "u")); }, "get: "},
      {"tag GetByID", "get", [&] { return error_of(tags->GetByID(ctx, 1)); }, "get: "},
      {"tag GetAll", "select", [&] { return error_of(tags->GetAll(ctx)); }, "select: "},
      {"tag GetByArticleID", "select", [&] { return error_of(tags->GetByArticleID(ctx, 1)); },
       "select: "},
      {"tag IsUsed", "query row", [&] { return error_of(tags->IsUsed(ctx, 1)); }, ""},
      {"tag Add", "exec", [&] { return error_of(tags->Add(ctx, {})); }, "exec: "},
      {"tag Update", "exec", [&] { return error_of(tags->Update(ctx, {})); }, "exec: "},
      {"tag Delete", "exec", [&] { return error_of(tags->Delete(ctx, 1)); }, "exec: "},
      {"link Add", "exec", [&] { return error_of(links->Add(ctx, 1, {2})); }, "exec: "},
      {"link Delete", "exec", [&] { return error_of(links->Delete(ctx, 1, {2})); }, "exec: "},
      {"link DeleteByArticleID", "exec", [&] { return error_of(links->DeleteByArticleID(ctx, 1)); },
       "exec: "},
      {"user Get", "get", [&] { return error_of(users->Get(ctx, "admin")); }, "get: "},
      {"user Add", "query row", [&] { return error_of(users->Add(ctx, "a", "h")); }, "query row: "},
      {"user UpdatePassword", "exec", [&] { return error_of(users->UpdatePassword(ctx, 1, "h")); },
       "exec: "},
  };
  for (const Case& c : cases) {
    fake->calls.clear();
    const errors::Error err = c.run();
    EXPECT_EQ(err.Message(), std::string(c.message) + "connection refused") << c.name;
    EXPECT_TRUE(errors::Is(err, kClientError)) << c.name;
    ASSERT_EQ(fake->calls.size(), 1u) << c.name;
    EXPECT_EQ(fake->calls[0].op, c.op) << c.name;
  }
}

// The fake fails every statement, so success already shows that none was sent; the empty record
// confirms it for both methods.
TEST(RepositoriesTest, EmptyTagListsSendNothing) {
  auto fake = std::make_shared<FailingDB>();
  const auto links = InitArticleTagRepository(std::shared_ptr<const DB>(fake));
  EXPECT_TRUE(links->Add(context::Context::Background(), 7, {}));
  EXPECT_TRUE(links->Delete(context::Context::Background(), 7, {}));
  EXPECT_TRUE(fake->calls.empty());
}

// The server logs the value it made of $2, so only the sent arguments show
// that the current time travels as the text NOW().
TEST(RepositoriesTest, UpdatePasswordSendsNowAsText) {
  auto fake = std::make_shared<FailingDB>();
  const auto users = InitUserRepository(std::shared_ptr<const DB>(fake));
  // The failure is expected from this fake; what matters is the call it recorded.
  EXPECT_FALSE(users->UpdatePassword(context::Context::Background(), 3, "hash"));
  ASSERT_EQ(fake->calls.size(), 1u);
  // Order matters here: the hash is $1, the time $2 and the id $3, with the id 3 sent as the text
  // "3".
  EXPECT_EQ(fake->calls[0].args, (db::Args{"hash", "NOW()", "3"}));
}

}  // namespace
}  // namespace repositories
