#include "internal/repositories/subscriber_repository.h"

#include <gtest/gtest.h>

#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

using Subscribers = std::vector<models::Subscriber>;

class SubscriberRepositoryTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    Seed("TRUNCATE subscriber RESTART IDENTITY");
    subscribers_ = InitSubscriberRepository(NewDB(db_));
  }

  Subscribers Confirmed() {
    auto got = subscribers_->Confirmed(ctx_);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? *got : Subscribers{};
  }

  std::shared_ptr<SubscriberRepository> subscribers_;
};

TEST_F(SubscriberRepositoryTest,
       OnlyAConfirmedAddressGetsLettersAndSubscribingAgainChangesNoConfirmedOne) {
  EXPECT_EQ(subscribers_->Subscribe(ctx_, "a@example.com", "ru"), true);
  EXPECT_EQ(subscribers_->Subscribe(ctx_, "b@example.com", "ru"), true);
  EXPECT_EQ(Confirmed(), Subscribers{});

  EXPECT_EQ(subscribers_->Confirm(ctx_, "b@example.com"), true);
  Seed(
      "UPDATE subscriber SET confirmed_at = '2026-01-01Z', subscribed_at = '2025-12-31Z' "
      "WHERE address = 'b@example.com'");
  EXPECT_EQ(subscribers_->Confirm(ctx_, "b@example.com"), true);
  // A second form sent for a confirmed address: neither its dates nor its
  // language change, and nothing tells the sender it was there.
  EXPECT_EQ(subscribers_->Subscribe(ctx_, "b@example.com", "en"), false);
  EXPECT_EQ(subscribers_->Subscribe(ctx_, "a@example.com", "en"), true);
  EXPECT_EQ(Confirmed(), (Subscribers{{"b@example.com", "ru"}}));
  EXPECT_EQ(CountWhere("subscriber WHERE address = 'b@example.com' AND "
                       "confirmed_at = '2026-01-01Z' AND subscribed_at = '2025-12-31Z'"),
            1);
  EXPECT_EQ(CountWhere("subscriber WHERE address = 'a@example.com' AND language = 'en' AND "
                       "subscribed_at > now() - interval '1 minute' AND confirmed_at IS NULL"),
            1);
}

TEST_F(SubscriberRepositoryTest, AnAddressThatLeftCannotBeConfirmedBackIn) {
  ASSERT_TRUE(subscribers_->Subscribe(ctx_, "a@example.com", "ru"));
  EXPECT_EQ(subscribers_->Remove(ctx_, "a@example.com"), true);
  EXPECT_EQ(subscribers_->Remove(ctx_, "a@example.com"), false);
  EXPECT_EQ(subscribers_->Confirm(ctx_, "a@example.com"), false);
  EXPECT_EQ(CountWhere("subscriber"), 0);
}

TEST_F(SubscriberRepositoryTest, TheMigrationMadeOneLongSecret) {
  auto secret = subscribers_->Secret(ctx_);
  ASSERT_TRUE(secret) << secret.error().Message();
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_EQ(CountWhere("subscription_secret"), 1);
}

}  // namespace
}  // namespace repositories
