#include "internal/repositories/revocation_repository.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/db/listener.h"
#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

using namespace std::chrono;

class RevocationRepositoryTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    Seed("TRUNCATE token_revocation RESTART IDENTITY");
    revocations_ = InitRevocationRepository(NewDB(db_));
    log_->Mark();
  }

  std::shared_ptr<RevocationRepository> revocations_;
};

TEST_F(RevocationRepositoryTest, AddStoresAnnouncesAndForgetsWhatExpired) {
  // Guards heard, which the listener's callback fills while the test is polling it.
  std::mutex mu;
  std::vector<std::string> heard;
  auto listener = db::NewListener(db::NewConfig(db::pgtest::TestOptions(settings_)),
                                  {db::Subscription{.channel = std::string(revocation::kChannel),
                                                    .notified =
                                                        [&](std::string_view payload) {
                                                          std::lock_guard lock(mu);
                                                          heard.emplace_back(payload);
                                                        },
                                                    .missed = {}}});
  ASSERT_TRUE(listener) << listener.error().Message();

  const auto now = system_clock::time_point(1766300000s);
  // The three rows expire one second before, exactly at and one second after now. Add prunes with
  // <=, so the first two go and token 3 stays.
  Seed(
      "INSERT INTO token_revocation (username, token_exp, expires_at) VALUES "
      "('author', 1, to_timestamp(1766299999)), ('author', 2, to_timestamp(1766300000)), "
      "('author', 3, to_timestamp(1766300001))");
  log_->Mark();
  const auto change = models::Revocation::Before("author", now + 123456us);
  ASSERT_TRUE(revocations_->Add(ctx_, change, now + 1h, now, "the notice"));
  const auto logged = OnlyStatement();
  EXPECT_EQ(logged.params, (Params{"author", std::nullopt, "2025-12-21 06:53:20.123456+00",
                                   "2025-12-21 07:53:20+00", "2025-12-21 06:53:20+00",
                                   "velmora_revocation", "the notice"}));
  // A notification arrives some time after Add has returned, hence the polling.
  ASSERT_TRUE(db::pgtest::PollUntil([&] {
    std::lock_guard lock(mu);
    return !heard.empty();
  }));
  EXPECT_EQ(heard, std::vector<std::string>{"the notice"});

  // The rows expired by `now` are gone; what is live reads back exactly.
  EXPECT_EQ(CountWhere("token_revocation"), 2);
  auto live = revocations_->GetLive(ctx_, now);
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(*live,
            (std::vector<models::Revocation>{models::Revocation::Token("author", 3), change}));
  // The added row expires at exactly now + 1h, and the strict comparison in GetLive leaves it out.
  auto later = revocations_->GetLive(ctx_, now + 1h);
  ASSERT_TRUE(later) << later.error().Message();
  EXPECT_EQ(*later, std::vector<models::Revocation>{});
}

TEST_F(RevocationRepositoryTest, ARowIsOfOneKind) {
  const auto now = system_clock::now();
  models::Revocation both = models::Revocation::Token("author", 1);
  both.IssuedBefore = now;
  // Add checks neither field itself, so the refusal comes from the database, both for a row with
  // two kinds and for one with none.
  EXPECT_FALSE(revocations_->Add(ctx_, both, now + 1h, now, ""));
  EXPECT_FALSE(revocations_->Add(ctx_, models::Revocation{"author", std::nullopt, std::nullopt},
                                 now + 1h, now, ""));
  EXPECT_EQ(CountWhere("token_revocation"), 0);
}

}  // namespace
}  // namespace repositories
