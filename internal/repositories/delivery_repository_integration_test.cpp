#include "internal/repositories/delivery_repository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

using std::chrono::milliseconds;

class DeliveryRepositoryTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    Seed("TRUNCATE delivery RESTART IDENTITY");
    queue_ = InitDeliveryRepository(NewDB(db_), db_);
  }

  // `count` due mail rows for `destination`.
  void Queue(int count, const std::string& destination, const std::string& kind = "mail") {
    std::vector<models::NewDelivery> rows;
    for (int i = 0; i < count; ++i) {
      rows.push_back({.Kind = kind,
                      .Target = "reader" + std::to_string(i) + "@" + destination,
                      .Destination = destination,
                      .Payload = "letter",
                      .MessageID = "<" + std::to_string(i) + "." + destination + "@blog>"});
    }
    ASSERT_TRUE(queue_->Enqueue(ctx_, rows));
  }

  std::vector<models::Delivery> Claim(std::string_view owner, delivery::ClaimLimits limits) {
    if (limits.kinds.empty()) limits.kinds = {"mail"};
    auto claimed = queue_->Claim(ctx_, owner, limits);
    EXPECT_TRUE(claimed) << claimed.error().Message();
    return claimed ? *claimed : std::vector<models::Delivery>{};
  }

  static std::map<std::string, int> PerDestination(const std::vector<models::Delivery>& rows) {
    std::map<std::string, int> counts;
    for (const auto& row : rows) ++counts[row.Destination];
    return counts;
  }

  std::shared_ptr<DeliveryRepository> queue_;
};

TEST_F(DeliveryRepositoryTest, ConcurrentClaimersNeverHoldTheSameRowAndTogetherTakeEveryRow) {
  Queue(300, "relay");
  std::mutex mu;
  std::vector<std::int64_t> taken;
  std::vector<std::jthread> claimers;
  for (int c = 0; c < 4; ++c) {
    claimers.emplace_back([&, c] {
      const std::string owner = "instance" + std::to_string(c);
      for (;;) {
        auto rows = queue_->Claim(
            ctx_, owner, {.kinds = {"mail"}, .batch = 7, .per_destination = 1000, .window = 64});
        ASSERT_TRUE(rows) << rows.error().Message();
        if (rows->empty()) return;
        for (const auto& row : *rows) {
          auto marked = queue_->MarkSent(ctx_, row.ID, owner);
          ASSERT_TRUE(marked && *marked);
          std::lock_guard lock(mu);
          taken.push_back(row.ID);
        }
      }
    });
  }
  claimers.clear();
  std::ranges::sort(taken);
  EXPECT_EQ(taken.size(), 300u);
  EXPECT_EQ(std::ranges::adjacent_find(taken), taken.end()) << "a row was claimed twice";
  EXPECT_EQ(CountWhere("delivery WHERE state = 'sent' AND attempts = 1"), 300);
}

TEST_F(DeliveryRepositoryTest, ALapsedLeaseIsTakenAgainAndItsFormerOwnerCannotMarkTheRow) {
  Queue(1, "relay");
  const auto first = Claim("crashed", {.lease = milliseconds(300)});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(Claim("other", {}).empty()) << "taken while its lease was live";

  std::vector<models::Delivery> again;
  EXPECT_TRUE(db::pgtest::PollUntil([&] {
    again = Claim("other", {});
    return !again.empty();
  }));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ID, first[0].ID);
  EXPECT_EQ(again[0].MessageID, first[0].MessageID);
  EXPECT_EQ(again[0].Attempts, 2);

  auto late = queue_->MarkSent(ctx_, first[0].ID, "crashed");
  ASSERT_TRUE(late);
  EXPECT_FALSE(*late);
  auto marked = queue_->MarkSent(ctx_, again[0].ID, "other");
  ASSERT_TRUE(marked);
  EXPECT_TRUE(*marked);
}

TEST_F(DeliveryRepositoryTest, ARenewedLeaseKeepsTheRowFromOthers) {
  Queue(1, "relay");
  ASSERT_EQ(Claim("sender", {.lease = milliseconds(300)}).size(), 1u);
  auto renewed = queue_->Renew(ctx_, "sender", std::chrono::minutes(5));
  ASSERT_TRUE(renewed);
  EXPECT_EQ(*renewed, 1);
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_TRUE(Claim("other", {}).empty());
}

TEST_F(DeliveryRepositoryTest, ThePerMinuteLimitCountsEveryOwnersClaims) {
  Queue(10, "relay");
  EXPECT_EQ(Claim("a", {.batch = 2, .per_minute = 3, .per_destination = 100}).size(), 2u);
  EXPECT_EQ(Claim("b", {.batch = 10, .per_minute = 3, .per_destination = 100}).size(), 1u);
  EXPECT_TRUE(Claim("c", {.batch = 10, .per_minute = 3, .per_destination = 100}).empty());
  // Claims older than a minute no longer count.
  Seed("UPDATE delivery SET claimed_at = now() - interval '61 seconds'");
  EXPECT_EQ(Claim("c", {.batch = 10, .per_minute = 3, .per_destination = 100}).size(), 3u);
}

TEST_F(DeliveryRepositoryTest, ThePerDestinationLimitCountsLiveLeasesOfEveryOwner) {
  Queue(5, "slow.example");
  Queue(5, "fast.example");
  Queue(1, "other.example");
  const auto first = Claim("a", {.batch = 10, .per_destination = 2});
  EXPECT_EQ(
      PerDestination(first),
      (std::map<std::string, int>{{"fast.example", 2}, {"other.example", 1}, {"slow.example", 2}}));
  EXPECT_TRUE(Claim("b", {.batch = 10, .per_destination = 2}).empty());

  for (const auto& row : first) {
    if (row.Destination == "slow.example") {
      ASSERT_TRUE(queue_->MarkSent(ctx_, row.ID, "a"));
      break;
    }
  }
  EXPECT_EQ(PerDestination(Claim("b", {.batch = 10, .per_destination = 2})),
            (std::map<std::string, int>{{"slow.example", 1}}));
}

TEST_F(DeliveryRepositoryTest, RetriedRowsWaitTheirTurnFailedRowsEndAndOtherKindsStay) {
  Queue(2, "relay");
  Queue(1, "social.example", "activity");
  const auto rows = Claim("a", {.batch = 10, .per_destination = 10});
  ASSERT_EQ(rows.size(), 2u) << "only the kinds asked for";

  auto retried = queue_->MarkRetry(ctx_, rows[0].ID, "a", std::chrono::minutes(1), "451 try later");
  ASSERT_TRUE(retried && *retried);
  auto failed = queue_->MarkFailed(ctx_, rows[1].ID, "a", "550 no such user");
  ASSERT_TRUE(failed && *failed);

  EXPECT_TRUE(Claim("a", {.batch = 10, .per_destination = 10}).empty());
  EXPECT_EQ(CountWhere("delivery WHERE state = 'queued' AND last_error = '451 try later' AND "
                       "next_attempt_at BETWEEN now() + interval '50 seconds' AND "
                       "now() + interval '70 seconds' AND lease_owner IS NULL"),
            1);
  EXPECT_EQ(CountWhere("delivery WHERE state = 'failed' AND last_error = '550 no such user'"), 1);

  Seed("UPDATE delivery SET next_attempt_at = now() WHERE state = 'queued'");
  const auto again = Claim("a", {.batch = 10, .per_destination = 10});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ID, rows[0].ID);
  EXPECT_EQ(again[0].Attempts, 2);
  EXPECT_EQ(Claim("b", {.kinds = {"activity"}}).size(), 1u);
}

TEST_F(DeliveryRepositoryTest, AFailedRowIsListedWithItsErrorAndCanBeSentAgainFromTheStart) {
  Queue(3, "relay");
  const auto rows = Claim("a", {.batch = 3, .per_destination = 3});
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_TRUE(queue_->MarkFailed(ctx_, rows[0].ID, "a", "550 5.1.1 no such user"));
  ASSERT_TRUE(queue_->MarkFailed(ctx_, rows[2].ID, "a", "gave up after 12 attempts: 451"));
  ASSERT_TRUE(queue_->MarkSent(ctx_, rows[1].ID, "a"));
  Seed("UPDATE delivery SET created_at = now() - interval '4 days'");

  auto failed = queue_->Failed(ctx_, 10);
  ASSERT_TRUE(failed) << failed.error().Message();
  ASSERT_EQ(failed->size(), 2u);
  EXPECT_EQ((*failed)[0].ID, rows[2].ID) << "the newest first";
  EXPECT_EQ((*failed)[0].LastError, "gave up after 12 attempts: 451");
  EXPECT_EQ((*failed)[1].Target, rows[0].Target);
  EXPECT_EQ((*failed)[1].Attempts, 1);

  EXPECT_EQ(queue_->Resend(ctx_, rows[1].ID), false) << "a sent row is not sent again";
  EXPECT_EQ(queue_->Resend(ctx_, rows[0].ID), true);
  const auto again = Claim("b", {});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].ID, rows[0].ID);
  EXPECT_EQ(again[0].Attempts, 1);
  EXPECT_LT(std::chrono::system_clock::now() - again[0].CreatedAt, std::chrono::minutes(1));
}

}  // namespace
}  // namespace repositories
