#include "internal/services/conversion/pool.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace conversion {
namespace {

using namespace std::chrono_literals;

TEST(PoolTest, ASourcePastTheLimitIsRefusedUnconverted) {
  const Pool pool(Limits{.slots = 1, .max_source_bytes = 8, .wait = 0ms});
  const auto fits = pool.ToHTML("*8 byte*");
  ASSERT_TRUE(fits.has_value()) << fits.error().Message();
  EXPECT_EQ(*fits, "<p><em>8 byte</em></p>\n");
  // Refused before it waits: no slot is free, and it does not matter.
  const auto held = pool.TakeSlot(0ms);
  ASSERT_TRUE(held.has_value());
  const auto over = pool.ToHTML("*9 bytes*");
  ASSERT_FALSE(over.has_value());
  EXPECT_TRUE(errors::Is(over.error(), admin::kErrSourceTooLarge)) << over.error().Message();
}

TEST(PoolTest, NoMoreConversionsRunThanThereAreSlots) {
  const Pool pool(Limits{.slots = 2, .wait = 0ms});
  std::vector<Pool::Slot> held;
  for (int i = 0; i < 2; ++i) {
    auto slot = pool.TakeSlot(0ms);
    ASSERT_TRUE(slot.has_value()) << i;
    held.push_back(std::move(*slot));
  }
  const auto busy = pool.ToHTML("text");
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(errors::Is(busy.error(), admin::kErrConversionBusy)) << busy.error().Message();
  held.pop_back();
  EXPECT_TRUE(pool.ToHTML("text").has_value()) << "a released slot serves again";
}

TEST(PoolTest, AWaitingConversionRunsOnceASlotIsFreed) {
  const Pool pool(Limits{.slots = 1, .wait = 30s});
  auto held = pool.TakeSlot(0ms);
  ASSERT_TRUE(held.has_value());
  auto waiting = std::async(std::launch::async, [&pool] { return pool.ToHTML("**now**"); });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout) << "it waits for the slot";
  held.reset();
  const auto html = waiting.get();
  ASSERT_TRUE(html.has_value()) << html.error().Message();
  EXPECT_EQ(*html, "<p><strong>now</strong></p>\n");
}

}  // namespace
}  // namespace conversion
