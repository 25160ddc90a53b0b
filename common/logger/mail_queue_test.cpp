// The e-mail sink's queue, with a stand-in mail writer that holds each record
// until the test opens its gate, as a mail server that does not answer would.
#include "common/logger/mail_queue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logger/test_support.h"

namespace logger {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// A list that the mail thread appends to and the test reads.
class SharedLines {
 public:
  void Add(std::string_view line) {
    const std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  }
  Lines Get() const {
    const std::lock_guard lock(mu_);
    return lines_;
  }
  bool Has(const Lines& want) const { return Get() == want; }

 private:
  mutable std::mutex mu_;
  Lines lines_;
};

// Takes each record ("started"), waits at the gate, then counts it as sent.
// Shared with the queue, since a mail thread left stuck outlives the test.
struct GatedServer {
  test_support::Gate gate;
  SharedLines started;
  SharedLines sent;

  static Sink::Writer Writer(const std::shared_ptr<GatedServer>& server) {
    return [server](std::string_view record) -> errors::Status {
      server->started.Add(record);
      if (!server->gate.Wait(10s)) return errors::Fail("the gate never opened");
      server->sent.Add(record);
      return {};
    };
  }
};

class MailQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<MailQueue> Queue(std::size_t capacity) {
    return std::make_unique<MailQueue>(
        GatedServer::Writer(server_), capacity,
        [notices = notices_](std::string_view line) { notices->Add(line); });
  }

  // Pushes `first` and waits until the mail thread is stuck sending it.
  void HoldTheMailThread(MailQueue& queue, const std::string& first) {
    queue.Push(first);
    ASSERT_TRUE(test_support::WaitUntil([&] {
      const Lines started = server_->started.Get();
      return !started.empty() && started.back() == first;
    })) << testing::PrintToString(server_->started.Get());
  }

  std::shared_ptr<GatedServer> server_ = std::make_shared<GatedServer>();
  std::shared_ptr<SharedLines> notices_ = std::make_shared<SharedLines>();
};

TEST_F(MailQueueTest, PushReturnsWhileTheServerIsSilentAndRecordsGoOutInOrder) {
  const auto queue = Queue(10);
  HoldTheMailThread(*queue, "a");
  queue->Push("b");
  queue->Push("c");
  // Back here with the first send still stuck: nobody waited for the server.
  EXPECT_THAT(server_->sent.Get(), IsEmpty());

  server_->gate.Open();
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return server_->sent.Has({"a", "b", "c"});
  })) << testing::PrintToString(server_->sent.Get());
  EXPECT_EQ(queue->Dropped(), 0u);
  EXPECT_THAT(notices_->Get(), IsEmpty());
}

TEST_F(MailQueueTest, FullQueueDropsAndSaysSoOncePerSpell) {
  const auto queue = Queue(2);
  HoldTheMailThread(*queue, "first");
  for (const char* record : {"q1", "q2", "d1", "d2", "d3"}) queue->Push(record);
  EXPECT_EQ(queue->Dropped(), 3u);
  EXPECT_THAT(notices_->Get(),
              ElementsAre("logger: e-mail queue full at 2 records; dropping records until it "
                          "empties"));

  server_->gate.Open();
  ASSERT_TRUE(test_support::WaitUntil([&] { return notices_->Get().size() == 2; }))
      << testing::PrintToString(notices_->Get());
  EXPECT_EQ(notices_->Get()[1],
            "logger: e-mail queue emptied; 3 records dropped while it was full");
  EXPECT_EQ(server_->sent.Get(), (Lines{"first", "q1", "q2"}));

  // A later spell counts afresh.
  server_->gate.Close();
  HoldTheMailThread(*queue, "second");
  for (const char* record : {"q3", "q4", "d4"}) queue->Push(record);
  server_->gate.Open();
  ASSERT_TRUE(test_support::WaitUntil([&] { return notices_->Get().size() == 4; }))
      << testing::PrintToString(notices_->Get());
  EXPECT_EQ(notices_->Get()[3], "logger: e-mail queue emptied; 1 record dropped while it was full");
  EXPECT_EQ(queue->Dropped(), 4u);
}

TEST_F(MailQueueTest, StopSendsWhatIsQueuedThenRefusesMore) {
  server_->gate.Open();
  const auto queue = Queue(10);
  for (const char* record : {"a", "b", "c"}) queue->Push(record);
  queue->Stop(10s);
  EXPECT_EQ(server_->sent.Get(), (Lines{"a", "b", "c"}));
  queue->Push("after stop");
  queue->Stop(10s);
  EXPECT_EQ(server_->started.Get(), (Lines{"a", "b", "c"}));
  EXPECT_THAT(notices_->Get(), IsEmpty());
}

TEST_F(MailQueueTest, StopGivesUpOnAStuckSendAndCountsWhatIsLost) {
  const auto queue = Queue(2);
  HoldTheMailThread(*queue, "stuck");
  for (const char* record : {"q1", "q2", "dropped"}) queue->Push(record);
  // Returns although the mail thread never comes back from its send.
  queue->Stop(20ms);
  EXPECT_THAT(notices_->Get(),
              ElementsAre("logger: e-mail queue full at 2 records; dropping records until it "
                          "empties",
                          "logger: 1 e-mail record dropped while the queue was full",
                          "logger: 3 e-mail records not sent before exit"));
  EXPECT_THAT(server_->sent.Get(), IsEmpty());
  server_->gate.Open();  // lets the abandoned thread end
}

}  // namespace
}  // namespace logger
