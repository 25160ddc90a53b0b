#include "common/suspend/blocking.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace suspend {
namespace {

constexpr const char* kMessage = "blocking wait on an IO thread outside a fiber: a test wait";

class BlockingTest : public ::testing::Test {
 protected:
  // Release builds check only where asked to, as the test runner does.
  void SetUp() override {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set before the test starts any thread
    ::setenv("VELMORA_BLOCKING_CHECKS", "1", 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(BlockingTest, AWaitOnAnIoThreadOutsideAFiberEndsTheProcess) {
  EXPECT_DEATH(
      {
        const IoThreadScope io_thread;
        MayBlock("a test wait");
      },
      kMessage);
  // The event loop's own code while a fiber of the thread is suspended.
  EXPECT_DEATH(
      {
        const IoThreadScope io_thread;
        const FiberCodeScope running(true);
        const FiberCodeScope suspended(false);
        MayBlock("a test wait");
      },
      kMessage);
}

TEST_F(BlockingTest, AWaitElsewhereGoesOn) {
  EXPECT_TRUE(BlockingAllowed()) << "a thread that is no IO thread";
  MayBlock("a test wait");
  {
    const IoThreadScope io_thread;
    EXPECT_FALSE(BlockingAllowed());
    const FiberCodeScope fiber_code(true);
    EXPECT_TRUE(BlockingAllowed()) << "a fiber's own code: its waits are its own";
    MayBlock("a test wait");
  }
  EXPECT_TRUE(BlockingAllowed()) << "the mark ends with its scope";
  // Marks belong to their thread.
  const IoThreadScope io_thread;
  bool elsewhere = false;
  std::thread([&] { elsewhere = BlockingAllowed(); }).join();
  EXPECT_TRUE(elsewhere);
}

}  // namespace
}  // namespace suspend
