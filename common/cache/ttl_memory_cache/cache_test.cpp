#include "common/cache/ttl_memory_cache/cache.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ttl_memory_cache {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand; shared with the sweep thread. A sweep pass
// over a table that holds entries reads it once, so the reads from threads
// other than the test's own count the sweep's passes.
class ManualClock {
 public:
  Clock::time_point Now() const {
    const Clock::time_point now(Duration(ticks_.load()));
    if (std::this_thread::get_id() != test_thread_) other_reads_.fetch_add(1);
    return now;
  }
  void Set(Clock::time_point at) { ticks_.store(at.time_since_epoch().count()); }
  void Advance(Duration by) { ticks_.fetch_add(by.count()); }
  NowFunc Func() {
    return [this] { return Now(); };
  }
  int SweepReads() const { return other_reads_.load(); }

 private:
  std::atomic<Duration::rep> ticks_{Duration(1000h).count()};
  const std::thread::id test_thread_ = std::this_thread::get_id();
  mutable std::atomic<int> other_reads_{0};
};

std::shared_ptr<const std::string> Text(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

std::string TextOf(const std::pair<Value, bool>& hit) {
  const auto text = hit.first.As<std::string>();
  return text ? *text : "<none>";
}

// Waits (briefly, in real time) until `done` holds.
template <class Pred>
bool Eventually(Pred done) {
  // 400 tries 5 ms apart give a slow machine about two seconds, and the check after the loop
  // covers the last sleep.
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

class CacheTest : public ::testing::Test {
 protected:
  template <class... Options>
  std::shared_ptr<Cache> Make(Options... options) {
    return NewCache(NewConfig(WithClock(clock_.Func()), options...));
  }
  ManualClock clock_;
};

TEST_F(CacheTest, NeverStoredKeyIsAbsent) {
  auto cache = Make();
  const auto [value, found] = cache->Get("nothing");
  EXPECT_FALSE(found);
  EXPECT_FALSE(value.HasValue());
}

TEST_F(CacheTest, NoLifetimeAndNoDefaultNeverExpires) {
  auto cache = Make();
  cache->Set("k", Text("v"));
  clock_.Advance(24h * 365 * 100);
  EXPECT_EQ(TextOf(cache->Get("k")), "v");
}

TEST_F(CacheTest, ExpiryMomentItselfStillServes) {
  auto cache = Make();
  cache->Set("k", Text("v"), 10s);
  // Expiry is start + 10 s and Get serves while now <= expiry, so the entry goes only with the
  // extra nanosecond below.
  clock_.Advance(10s);
  EXPECT_TRUE(cache->Get("k").second);
  clock_.Advance(1ns);
  EXPECT_FALSE(cache->Get("k").second);
}

TEST_F(CacheTest, ZeroDefaultLifetimeServesNothingOnceTimeMoves) {
  auto cache = Make(WithExpiration(0s));
  cache->Set("k", Text("v"));
  // With a lifetime of zero the expiry equals the moment of the Set, which still serves; one tick
  // is needed to pass it.
  clock_.Advance(1ns);
  EXPECT_FALSE(cache->Get("k").second);
}

TEST_F(CacheTest, GivenLifetimeWinsOverDefault) {
  auto cache = Make(WithExpiration(1s));
  cache->Set("long", Text("v"), 1h);
  cache->Set("short", Text("v"));
  clock_.Advance(2s);
  EXPECT_TRUE(cache->Get("long").second);
  EXPECT_FALSE(cache->Get("short").second);
}

TEST_F(CacheTest, NegativeLifetimeIsExpiredAtOnce) {
  auto cache = Make();
  cache->Set("k", Text("v"), -1s);
  // No advance is needed: the expiry already lies one second before now.
  EXPECT_FALSE(cache->Get("k").second);
}

TEST_F(CacheTest, HugeLifetimeDoesNotWrapIntoThePast) {
  auto cache = Make();
  cache->Set("k", Text("v"), Duration::max());
  EXPECT_TRUE(cache->Get("k").second);
}

TEST_F(CacheTest, ReadOfExpiredEntryRemovesIt) {
  auto cache = Make();
  const auto start = clock_.Now();
  cache->Set("k", Text("v"), 1s);
  clock_.Advance(2s);
  // Now is start + 2 s and the expiry start + 1 s, so this read erases the entry as well as
  // missing it.
  EXPECT_FALSE(cache->Get("k").second);
  // Back before the expiry moment: a kept entry would show up again.
  clock_.Set(start);
  EXPECT_FALSE(cache->Get("k").second);
  cache->Set("k", Text("fresh"), 1s);
  EXPECT_EQ(TextOf(cache->Get("k")), "fresh");
}

TEST_F(CacheTest, SetReplacesValueAndExpiry) {
  auto cache = Make();
  cache->Set("k", Text("old"), 1s);
  cache->Set("k", Text("new"), 1h);
  clock_.Advance(2s);
  EXPECT_EQ(TextOf(cache->Get("k")), "new");

  // The opposite direction: the hour left from the previous Set must not survive a shorter
  // lifetime.
  cache->Set("k", Text("newer"), 1s);
  clock_.Advance(2s);
  EXPECT_FALSE(cache->Get("k").second);
}

TEST_F(CacheTest, DeleteRemovesAndIgnoresAbsentKeys) {
  auto cache = Make();
  cache->Set("k", Text("v"));
  cache->Set("other", Text("w"));
  cache->Delete("absent");
  cache->Delete("k");
  EXPECT_FALSE(cache->Get("k").second);
  EXPECT_EQ(TextOf(cache->Get("other")), "w");
}

TEST_F(CacheTest, ClearRemovesEveryEntryAndLaterSetsStay) {
  auto cache = Make();
  cache->Set("k", Text("v"));
  cache->Set("other", Text("w"), 1h);
  const auto held = cache->Get("k");
  cache->Clear();
  EXPECT_FALSE(cache->Get("k").second);
  EXPECT_FALSE(cache->Get("other").second);
  EXPECT_EQ(TextOf(held), "v") << "a value handed out before outlives the clearing";
  cache->Set("k", Text("again"));
  EXPECT_EQ(TextOf(cache->Get("k")), "again");
}

TEST_F(CacheTest, ValueOutlivesReplacementAndKeepsItsType) {
  auto cache = Make();
  cache->Set("k", Text("first"));
  // The copy shares ownership of the stored object, so neither the replacement nor the deletion
  // below can free it.
  const Value held = cache->Get("k").first;
  cache->Set("k", Text("second"));
  cache->Delete("k");
  ASSERT_NE(held.As<std::string>(), nullptr);
  EXPECT_EQ(*held.As<std::string>(), "first");
  EXPECT_EQ(held.As<int>(), nullptr);
}

TEST_F(CacheTest, StoredObjectIsSharedNotCopied) {
  auto cache = Make();
  const auto object = Text("shared");
  cache->Set("k", object);
  // Comparing addresses, not text, since a copy would hold equal text.
  EXPECT_EQ(cache->Get("k").first.As<std::string>().get(), object.get());
}

TEST_F(CacheTest, SweepRemovesOnlyExpiredEntries) {
  auto cache = Make(WithCleanupInterval(1ms));
  const auto start = clock_.Now();
  cache->Set("expiring", Text("a"), 1s);
  cache->Set("lasting", Text("b"), 1h);
  cache->Set("forever", Text("c"));
  // Past the first expiry until a pass has read that time (the second read
  // from now on began after the move); back at the start, a swept entry is
  // missing while one that no pass has reached yet would still be served.
  clock_.Set(start + 2s);
  const int reads = clock_.SweepReads();
  ASSERT_TRUE(Eventually([&] { return clock_.SweepReads() >= reads + 2; }));
  clock_.Set(start);
  EXPECT_FALSE(cache->Get("expiring").second);
  clock_.Set(start + 2s);
  EXPECT_TRUE(cache->Get("lasting").second);
  EXPECT_TRUE(cache->Get("forever").second);
  EXPECT_TRUE(cache->SweepRunning());
}

TEST_F(CacheTest, SweepOfEmptyTableEndsForGood) {
  auto cache = Make(WithCleanupInterval(1ms));
  ASSERT_TRUE(Eventually([&] { return !cache->SweepRunning(); }));
  cache->Set("k", Text("v"), 1s);
  // A live sweep of the same interval over a table that holds an entry: by
  // the time it has made a number of passes, an ended one that came back to
  // life would have made some too.
  ManualClock live_clock;
  auto live = NewCache(NewConfig(WithClock(live_clock.Func()), WithCleanupInterval(1ms)));
  live->Set("kept", Text("v"));
  ASSERT_TRUE(Eventually([&] { return live_clock.SweepReads() >= 20; }));
  EXPECT_EQ(clock_.SweepReads(), 0) << "the ended sweep made a pass";
  EXPECT_FALSE(cache->SweepRunning());
  // Entries stored afterwards still expire, and leave when read.
  clock_.Advance(2s);
  EXPECT_FALSE(cache->Get("k").second);
}

TEST_F(CacheTest, ZeroIntervalSweepsAtOnce) {
  auto cache = Make(WithCleanupInterval(0s));
  EXPECT_TRUE(Eventually([&] { return !cache->SweepRunning(); }));
}

TEST_F(CacheTest, NoIntervalStartsNoSweep) {
  auto cache = Make();
  EXPECT_FALSE(cache->SweepRunning());
}

TEST_F(CacheTest, DestroyingCacheStopsAWaitingSweep) {
  const auto before = std::chrono::steady_clock::now();
  {
    auto cache = Make(WithCleanupInterval(1h));
    cache->Set("k", Text("v"));
    // The constructor sets the flag before it starts the thread, so no polling is needed.
    ASSERT_TRUE(cache->SweepRunning());
  }
  // Real time, because the wait being cut short is real: without the stop request, joining the
  // sweep would take up to an hour.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
}

TEST_F(CacheTest, AClaimedValueIsStoredOnlyWhenNoDeletionReachedItsKeyMeanwhile) {
  struct Case {
    const char* name;
    std::function<void(Cache&)> meanwhile;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"nothing", [](Cache&) {}, true},
      {"its key deleted", [](Cache& c) { c.Delete("page"); }, false},
      {"another key deleted", [](Cache& c) { c.Delete("other"); }, true},
      {"picked by DeleteIf",
       [](Cache& c) { c.DeleteIf([](std::string_view key) { return key == "page"; }); }, false},
      {"passed over by DeleteIf",
       [](Cache& c) { c.DeleteIf([](std::string_view key) { return key == "other"; }); }, true},
      {"cleared", [](Cache& c) { c.Clear(); }, false},
      // A plain store is no deletion: the claimed value replaces it.
      {"stored without a claim", [](Cache& c) { c.Set("page", Text("plain")); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = Make();
    cache->Set("page", Text("old"));
    cache->Set("other", Text("other"));
    const Claim claim = cache->ClaimKey("page");
    c.meanwhile(*cache);
    EXPECT_EQ(cache->Set(claim, Text("built")), c.stored);
    EXPECT_EQ(TextOf(cache->Get("page")), c.stored ? "built" : "<none>");
  }
}

TEST_F(CacheTest, OnlyClaimsTakenBeforeADeletionGoStale) {
  auto cache = Make();
  {
    const Claim before = cache->ClaimKey("page");
    cache->Delete("page");
    const Claim after = cache->ClaimKey("page");
    EXPECT_FALSE(cache->Set(before, Text("read before")));
    EXPECT_TRUE(cache->Set(after, Text("read after")));
  }
  // Once every claim is gone the key is claimed afresh.
  const Claim later = cache->ClaimKey("page");
  EXPECT_TRUE(cache->Set(later, Text("later")));
  EXPECT_EQ(TextOf(cache->Get("page")), "later");
}

// Each stored pair is written whole; a reader must never see halves of two.
struct Pair {
  // Writers store b as -a, so a mix of {7, -7} and {9, -9} would show up as 7 and -9.
  int a;
  int b;
};

TEST(CacheConcurrencyTest, ManyThreadsOnTheSameKeys) {
  auto cache = NewCache(NewConfig(WithExpiration(50ms), WithCleanupInterval(1ms)));
  const std::array<std::string, 4> keys = {"a", "b", "c", "d"};
  std::atomic<int> torn = 0;
  std::atomic<int> hits = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        const std::string& key = keys[(i + t) % keys.size()];
        // Spreads the work to one Set, one Delete and three Gets in every five steps: thread 0
        // gets 0, 2, 4, 1, 3 for i = 0 to 4.
        switch ((i * 7 + t) % 5) {
          case 0:
            // When i is a multiple of 3 the lifetime is zero, so entries expire almost at once and
            // erasing by Get and by the sweep competes with fresh Sets. The rest take the 50 ms
            // default.
            cache->Set(key, std::make_shared<const Pair>(Pair{i, -i}),
                       (i % 3 == 0) ? std::optional<Duration>(0ns) : std::nullopt);
            break;
          case 1:
            cache->Delete(key);
            break;
          default: {
            const auto [value, found] = cache->Get(key);
            // A miss is normal here, as other threads delete and entries expire.
            if (!found) break;
            hits.fetch_add(1);
            const auto pair = value.As<Pair>();
            if (pair == nullptr || pair->a != -pair->b) torn.fetch_add(1);
          }
        }
      }
    });
  }
  // Destroying the jthreads joins them, so both counters are final before they are read.
  threads.clear();
  EXPECT_EQ(torn.load(), 0);
  // Without a single hit, the check for torn pairs would have passed without looking at anything.
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace ttl_memory_cache
