#include "common/context/context.h"

#include <gtest/gtest.h>

#include <string>

namespace context {
namespace {

struct KeyA {};
struct KeyB {};

TEST(ContextTest, DerivedContextKeepsParentValuesAndNeverChangesParent) {
  const Context root = Context::Background();
  const Context a = root.WithValue<KeyA>(std::string("a"));
  const Context ab = a.WithValue<KeyB>(42);
  // Binds KeyA a second time on a chain that already holds it; the last expectation then shows
  // that ab still reads the first value.
  const Context shadow = ab.WithValue<KeyA>(std::string("a2"));

  EXPECT_EQ(root.Value<KeyA>(), nullptr);
  EXPECT_EQ(a.Value<KeyB>(), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*ab.Value<KeyA>()), "a");
  EXPECT_EQ(std::any_cast<int>(*ab.Value<KeyB>()), 42);
  EXPECT_EQ(std::any_cast<std::string>(*shadow.Value<KeyA>()), "a2");
  EXPECT_EQ(std::any_cast<std::string>(*ab.Value<KeyA>()), "a");
}

TEST(ContextTest, CancellationReachesChildrenButNotSiblings) {
  const CancelSource source;
  const Context parent = Context::Background().WithCancel(source);
  const Context child = parent.WithValue<KeyA>(1);
  // Shares only the empty root with parent, so the source's flag is not on its chain.
  const Context sibling = Context::Background().WithValue<KeyA>(1);
  EXPECT_FALSE(child.Err().has_value());
  source.Cancel();
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(errors::Is(*child.Err(), kCanceled));
  EXPECT_FALSE(sibling.Err().has_value());
}

TEST(ContextTest, DeadlineKeepsTheEarlierOne) {
  const auto now = Context::Clock::now();
  // A deadline already behind the clock makes the case expire without sleeping.
  const Context past = Context::Background().WithDeadline(now - std::chrono::seconds(1));
  const Context later = past.WithDeadline(now + std::chrono::hours(1));
  ASSERT_TRUE(later.Err().has_value());
  EXPECT_TRUE(errors::Is(*later.Err(), kDeadlineExceeded));
  EXPECT_EQ(later.Deadline(), past.Deadline());
}

TEST(CancelWatchTest, ACancellationWakesTheWatchersOfItsContextsOnly) {
  const CancelSource server;
  const CancelSource client;
  const Context request = Context::Background().WithCancel(server).WithCancel(client);
  const CancelSource other;
  int request_wakes = 0;
  int other_wakes = 0;
  {
    const CancelWatch watch(request.WithValue<KeyA>(1), [&] { ++request_wakes; });
    const CancelWatch unrelated(Context::Background().WithCancel(other), [&] { ++other_wakes; });
    const CancelWatch never(Context::Background(), [] { FAIL() << "nothing can cancel it"; });
    client.Cancel();
    EXPECT_EQ(request_wakes, 1);
    client.Cancel();
    EXPECT_EQ(request_wakes, 1) << "a source cancels once";
    EXPECT_EQ(other_wakes, 0);
  }
  server.Cancel();  // its watch is gone
  EXPECT_EQ(request_wakes, 1);
}

TEST(CancelWatchTest, ACancellationBeforeTheWatchShowsInErrOnly) {
  const CancelSource source;
  const Context ctx = Context::Background().WithCancel(source);
  source.Cancel();
  bool woken = false;
  const CancelWatch watch(ctx, [&] { woken = true; });
  EXPECT_TRUE(ctx.Err());
  EXPECT_FALSE(woken);
}

}  // namespace
}  // namespace context
