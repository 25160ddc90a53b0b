// The workers over the real queue table: what each outcome leaves in the row,
// and two instances sharing one queue.
#include "internal/services/delivery/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "common/db/testing/pg_test_env.h"
#include "internal/repositories/delivery_repository.h"

namespace delivery {
namespace {

using std::chrono::milliseconds;

// Stands in for a mail relay: answers by the target's local part and counts
// what it was given, and the most sends to one destination at once.
class RecordingSender final : public Sender {
 public:
  explicit RecordingSender(milliseconds pause = milliseconds(0)) : pause_(pause) {}

  errors::Status Send(const context::Context&, const models::Delivery& row) const override {
    {
      std::lock_guard lock(mu_);
      ++sends_[row.MessageID];
      most_at_once_ = std::max(most_at_once_, ++in_flight_[row.Destination]);
    }
    std::this_thread::sleep_for(pause_);
    {
      std::lock_guard lock(mu_);
      --in_flight_[row.Destination];
    }
    if (row.Target.starts_with("later@")) return errors::Fail("451 4.3.0 try again later");
    if (row.Target.starts_with("gone@")) {
      return errors::Fail(errors::Error("550 5.1.1 no such user").WithKind(kPermanent));
    }
    return {};
  }

  std::map<std::string, int> Sends() const {
    std::lock_guard lock(mu_);
    return sends_;
  }
  int MostAtOnce() const {
    std::lock_guard lock(mu_);
    return most_at_once_;
  }

 private:
  const milliseconds pause_;
  mutable std::mutex mu_;
  mutable std::map<std::string, int> sends_;
  mutable std::map<std::string, int> in_flight_;
  mutable int most_at_once_ = 0;
};

class DeliveryServiceTest : public db::pgtest::PgTest {
 protected:
  void SetUp() override {
    PgTest::SetUp();
    if (HasFatalFailure()) return;
    Exec("TRUNCATE delivery RESTART IDENTITY");
    store_ = repositories::InitDeliveryRepository(repositories::NewDB(db_), db_);
  }

  void Exec(const std::string& sql) {
    auto done = db_->ExecScript(ctx_, sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().Message();
  }

  std::int64_t Count(const std::string& where) {
    std::int64_t n = -1;
    auto counted =
        db_->QueryRowContext(ctx_, "SELECT count(*) FROM delivery WHERE " + where).Scan(n);
    EXPECT_TRUE(counted) << counted.error().Message();
    return n;
  }

  void Queue(const std::vector<std::string>& targets, const std::string& kind = "mail") {
    std::vector<models::NewDelivery> rows;
    for (const std::string& target : targets) {
      const std::string domain = target.substr(target.find('@') + 1);
      rows.push_back({.Kind = kind,
                      .Target = target,
                      .Destination = domain,
                      .Payload = "letter",
                      .MessageID = "<" + std::to_string(rows.size()) + "." + target + ">"});
    }
    ASSERT_TRUE(store_->Enqueue(ctx_, rows));
  }

  std::unique_ptr<Service> Start(std::shared_ptr<const Sender> sender, Options options = {}) {
    options.idle_wait = milliseconds(50);
    return std::make_unique<Service>(store_, Senders{{"mail", std::move(sender)}},
                                     std::move(options));
  }

  const context::Context ctx_ = context::Context::Background();
  std::shared_ptr<const Store> store_;
};

TEST_F(DeliveryServiceTest, EachOutcomeLeavesItsRowSentRetriedOrFailed) {
  Queue({"ok@a.example", "later@b.example", "gone@c.example"});
  Queue({"someone@social.example"}, "activity");
  auto sender = std::make_shared<RecordingSender>();
  auto service = Start(sender);
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return Count("state IN ('queued', 'sending')") == 2; }));
  ASSERT_TRUE(
      db::pgtest::PollUntil([&] { return Count("attempts > 0 AND state <> 'sending'") == 3; }));
  service.reset();

  EXPECT_EQ(Count("state = 'sent' AND target = 'ok@a.example' AND last_error IS NULL"), 1);
  // One minute, plus at most a quarter of it.
  EXPECT_EQ(Count("state = 'queued' AND target = 'later@b.example' AND attempts = 1 AND "
                  "last_error = '451 4.3.0 try again later' AND "
                  "next_attempt_at BETWEEN now() + interval '50 seconds' "
                  "AND now() + interval '76 seconds'"),
            1);
  EXPECT_EQ(Count("state = 'failed' AND target = 'gone@c.example' AND attempts = 1 AND "
                  "last_error = '550 5.1.1 no such user'"),
            1);
  EXPECT_EQ(Count("kind = 'activity' AND state = 'queued' AND attempts = 0"), 1)
      << "a kind without a sender waits for one";
  EXPECT_EQ(sender->Sends().size(), 3u);
}

TEST_F(DeliveryServiceTest, ARowQueuedLongAgoThatFailsAgainIsGivenUp) {
  Queue({"later@b.example"});
  Exec("UPDATE delivery SET created_at = now() - interval '3 days', attempts = 11");
  auto service = Start(std::make_shared<RecordingSender>());
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return Count("state = 'failed'") == 1; }));
  EXPECT_EQ(Count("last_error = 'gave up after 12 attempts: 451 4.3.0 try again later'"), 1);
}

TEST_F(DeliveryServiceTest, TwoInstancesSendEveryRowOnceAndKeepThePerDestinationLimit) {
  std::vector<std::string> targets;
  for (int i = 0; i < 120; ++i) {
    targets.push_back("reader" + std::to_string(i) + "@host" + std::to_string(i % 3) + ".example");
  }
  Queue(targets);
  auto sender = std::make_shared<RecordingSender>(milliseconds(5));
  Options options{.workers = 4, .limits = {.batch = 2, .per_destination = 2}};
  auto first = Start(sender, options);
  auto second = Start(sender, options);
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return Count("state = 'sent'") == 120; },
                                    std::chrono::seconds(60)));
  first.reset();
  second.reset();
  const auto sends = sender->Sends();
  EXPECT_EQ(sends.size(), 120u);
  EXPECT_TRUE(std::ranges::all_of(sends, [](const auto& sent) { return sent.second == 1; }));
  EXPECT_LE(sender->MostAtOnce(), 2);
}

TEST_F(DeliveryServiceTest, ASendLongerThanTheLeaseKeepsItsRowByRenewing) {
  Queue({"slow@a.example"});
  auto sender = std::make_shared<RecordingSender>(milliseconds(1500));
  Options options{.limits = {.lease = milliseconds(300)}};
  auto first = Start(sender, options);
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return Count("state = 'sending'") == 1; }));
  auto second = Start(sender, options);
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return Count("state = 'sent'") == 1; }));
  EXPECT_EQ(sender->Sends().begin()->second, 1);
}

// The instance stops while a message is out: the send finishes and is
// marked, so no other instance sends it again after the lease.
TEST_F(DeliveryServiceTest, AStopDuringASendStillMarksWhatWentOut) {
  Queue({"slow@a.example"});
  auto sender = std::make_shared<RecordingSender>(milliseconds(500));
  auto service = Start(sender);
  ASSERT_TRUE(db::pgtest::PollUntil([&] { return Count("state = 'sending'") == 1; }));
  service.reset();
  EXPECT_EQ(Count("state = 'sent'"), 1);
}

}  // namespace
}  // namespace delivery
