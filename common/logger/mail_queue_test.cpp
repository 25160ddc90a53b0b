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

using test_support::SharedLines;

// Takes each record ("started"), waits at the gate, then counts it as sent,
// as "note | record" when it came with a note. Shared with the queue, since
// a mail thread left stuck outlives the test.
struct GatedServer {
  test_support::Gate gate;
  SharedLines started;
  SharedLines sent;

  static MailQueue::Writer Writer(const std::shared_ptr<GatedServer>& server) {
    return [server](std::string_view record, std::string_view note) -> errors::Status {
      server->started.Add(record);
      if (!server->gate.Wait(10s)) return errors::Fail("the gate never opened");
      server->sent.Add(note.empty() ? std::string(record)
                                    : std::string(note) + " | " + std::string(record));
      return {};
    };
  }
};

// A clock that moves only when the test moves it.
struct ManualClock {
  std::mutex mu;
  std::chrono::steady_clock::time_point now{};

  void Advance(std::chrono::steady_clock::duration by) {
    const std::lock_guard lock(mu);
    now += by;
  }
  static MailLimit Limit(const std::shared_ptr<ManualClock>& clock, std::size_t per_minute) {
    return MailLimit{.per_minute = per_minute, .now = [clock] {
                       const std::lock_guard lock(clock->mu);
                       return clock->now;
                     }};
  }
};

class MailQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<MailQueue> Queue(std::size_t capacity, MailLimit limit = {}) {
    return std::make_unique<MailQueue>(
        GatedServer::Writer(server_), capacity,
        [notices = notices_](std::string_view line) { notices->Add(line); }, std::move(limit));
  }

  bool WaitForCounts(const MailQueue& queue, std::size_t sent, std::uint64_t left_out) const {
    return test_support::WaitUntil(
        [&] { return server_->sent.Get().size() == sent && queue.LeftOut() == left_out; });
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

TEST_F(MailQueueTest, MailsPastTheLimitInAMinuteAreLeftOutAndTheNextMailCountsThem) {
  server_->gate.Open();
  const auto clock = std::make_shared<ManualClock>();
  const auto queue = Queue(100, ManualClock::Limit(clock, 3));
  for (const char* record : {"a", "b", "c", "out1", "out2"}) queue->Push(record);
  ASSERT_TRUE(WaitForCounts(*queue, 3, 2)) << testing::PrintToString(server_->sent.Get());

  // The window is the minute before each mail, not a calendar minute.
  clock->Advance(59s);
  queue->Push("out3");
  ASSERT_TRUE(WaitForCounts(*queue, 3, 3)) << testing::PrintToString(server_->sent.Get());
  clock->Advance(1s);
  queue->Push("d");
  queue->Push("e");
  ASSERT_TRUE(WaitForCounts(*queue, 5, 3)) << testing::PrintToString(server_->sent.Get());
  const std::string note_and_d =
      "logger: 3 e-mail records left out before this one: at most 3 go out a minute | d";
  EXPECT_EQ(server_->sent.Get(), (Lines{"a", "b", "c", note_and_d, "e"}));
  queue->Stop(10s);
  EXPECT_THAT(notices_->Get(), IsEmpty());
}

TEST_F(MailQueueTest, RecordsLeftOutWithNoMailAfterThemAreToldAtStop) {
  server_->gate.Open();
  const auto clock = std::make_shared<ManualClock>();
  const auto queue = Queue(100, ManualClock::Limit(clock, 2));
  for (const char* record : {"a", "b", "c", "d", "e"}) queue->Push(record);
  queue->Stop(10s);
  EXPECT_EQ(server_->sent.Get(), (Lines{"a", "b"}));
  EXPECT_THAT(notices_->Get(),
              ElementsAre("logger: 3 e-mail records left out over the limit of 2 a minute"));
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
