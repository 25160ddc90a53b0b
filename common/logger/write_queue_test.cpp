// The queue in front of standard output and the log file, with a stand-in
// output that holds each write until the test opens its gate, as a pipe
// whose reader has stopped reading would.
#include "common/logger/write_queue.h"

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

// Each write call is "started", waits at the gate, then counts as written.
// Shared with the queue, since a writer left stuck outlives the test.
struct GatedOutput {
  test_support::Gate gate;
  SharedLines started;
  SharedLines written;

  static WriteQueue::Writer Writer(const std::shared_ptr<GatedOutput>& output) {
    return [output](std::string_view records) -> errors::Status {
      output->started.Add(records);
      if (!output->gate.Wait(10s)) return errors::Fail("the gate never opened");
      output->written.Add(records);
      return {};
    };
  }
};

class WriteQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<WriteQueue> Queue(std::size_t capacity) {
    return std::make_unique<WriteQueue>(
        "test", GatedOutput::Writer(output_), capacity,
        [notices = notices_](std::string_view line) { notices->Add(line); });
  }

  // Pushes `first` and waits until the writer is stuck writing it.
  void HoldTheWriter(WriteQueue& queue, const std::string& first) {
    queue.Push(first);
    ASSERT_TRUE(test_support::WaitUntil([&] {
      const Lines started = output_->started.Get();
      return !started.empty() && started.back() == first;
    })) << testing::PrintToString(output_->started.Get());
  }

  bool WaitForNotices(std::size_t count) const {
    return test_support::WaitUntil([&] { return notices_->Get().size() == count; });
  }

  std::shared_ptr<GatedOutput> output_ = std::make_shared<GatedOutput>();
  std::shared_ptr<SharedLines> notices_ = std::make_shared<SharedLines>();
};

TEST_F(WriteQueueTest, PushReturnsWhileTheOutputIsStuckAndRecordsKeepTheirOrderInOneWrite) {
  const auto queue = Queue(1024);
  HoldTheWriter(*queue, "a\n");
  for (const char* record : {"b\n", "c\n", "d\n"}) queue->Push(record);
  // Back here with the first write still stuck: nobody waited for the output.
  EXPECT_THAT(output_->written.Get(), IsEmpty());

  output_->gate.Open();
  EXPECT_TRUE(queue->Flush(10s));
  // What gathered while the writer was stuck goes out with one call.
  EXPECT_EQ(output_->written.Get(), (Lines{"a\n", "b\nc\nd\n"}));
  EXPECT_EQ(queue->Dropped(), 0u);
  EXPECT_THAT(notices_->Get(), IsEmpty());
}

TEST_F(WriteQueueTest, FullQueueDropsCountsAndSaysSoOncePerSpell) {
  const auto queue = Queue(8);  // two records of four bytes
  HoldTheWriter(*queue, "rec0\n");
  for (const char* record : {"q01\n", "q02\n", "d01\n", "d02\n", "d03\n"}) queue->Push(record);
  EXPECT_EQ(queue->Dropped(), 3u);
  // Told while the writer is still stuck: standard error need not wait for it.
  ASSERT_TRUE(WaitForNotices(1)) << testing::PrintToString(notices_->Get());
  EXPECT_EQ(notices_->Get()[0],
            "logger: test queue full at 8 bytes; dropping records until it empties");

  output_->gate.Open();
  ASSERT_TRUE(WaitForNotices(2)) << testing::PrintToString(notices_->Get());
  EXPECT_EQ(notices_->Get()[1], "logger: test queue emptied; 3 records dropped while it was full");
  EXPECT_EQ(output_->written.Joined(), "rec0\nq01\nq02\n");

  // A later spell counts afresh.
  output_->gate.Close();
  HoldTheWriter(*queue, "rec1\n");
  for (const char* record : {"q03\n", "q04\n", "d04\n"}) queue->Push(record);
  output_->gate.Open();
  ASSERT_TRUE(WaitForNotices(4)) << testing::PrintToString(notices_->Get());
  EXPECT_EQ(notices_->Get()[3], "logger: test queue emptied; 1 record dropped while it was full");
  EXPECT_EQ(queue->Dropped(), 4u);
}

TEST_F(WriteQueueTest, ARecordBiggerThanTheQueueGoesOutAlone) {
  output_->gate.Open();
  const auto queue = Queue(4);
  const std::string big(100, 'x');
  queue->Push(big);
  EXPECT_TRUE(queue->Flush(10s));
  EXPECT_EQ(output_->written.Joined(), big);
  EXPECT_EQ(queue->Dropped(), 0u);
}

TEST_F(WriteQueueTest, StopAndTheDestructorWriteWhatIsQueued) {
  for (const bool by_destructor : {false, true}) {
    SCOPED_TRACE(by_destructor ? "destructor" : "Stop");
    output_ = std::make_shared<GatedOutput>();
    auto queue = Queue(1024);
    HoldTheWriter(*queue, "a\n");
    for (const char* record : {"b\n", "c\n"}) queue->Push(record);
    output_->gate.Open();
    if (by_destructor) {
      queue.reset();
    } else {
      queue->Stop(10s);
      // Logged after the stop (late in an exit): written at once, in order.
      queue->Push("late\n");
    }
    EXPECT_EQ(output_->written.Joined(), by_destructor ? "a\nb\nc\n" : "a\nb\nc\nlate\n");
  }
  EXPECT_THAT(notices_->Get(), IsEmpty());
}

TEST_F(WriteQueueTest, StopGivesUpOnAStuckWriteAndCountsWhatIsLost) {
  const auto queue = Queue(8);
  HoldTheWriter(*queue, "stuck\n");
  for (const char* record : {"q01\n", "q02\n", "lost\n"}) queue->Push(record);
  EXPECT_FALSE(queue->Flush(20ms));
  // Returns although the writer never comes back from its write.
  queue->Stop(20ms);
  EXPECT_THAT(notices_->Get(),
              ElementsAre("logger: test queue full at 8 bytes; dropping records until it empties",
                          "logger: 1 test record dropped while the queue was full",
                          "logger: 3 test records not written before exit"));
  queue->Push("after the stop\n");
  output_->gate.Open();  // lets the abandoned writer end
  EXPECT_TRUE(test_support::WaitUntil([&] { return !output_->written.Get().empty(); }));
  EXPECT_EQ(output_->written.Get(), Lines{"stuck\n"});
}

}  // namespace
}  // namespace logger
