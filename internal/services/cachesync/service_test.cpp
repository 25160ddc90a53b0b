#include "internal/services/cachesync/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/cache/ttl_memory_cache/cache.h"

namespace cachesync {
namespace {

// Keeps every payload, or refuses while told to; the resender's thread
// calls it too.
class FakeAnnouncer final : public Announcer {
 public:
  errors::Status Announce(const context::Context&, std::string_view payload) const override {
    if (fail) return errors::Fail(std::string("connection refused"));
    std::lock_guard lock(mu_);
    payloads_.emplace_back(payload);
    return {};
  }
  std::vector<std::string> Payloads() const {
    std::lock_guard lock(mu_);
    return payloads_;
  }
  std::atomic<bool> fail = false;

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> payloads_;
};

// Sends again soon, so that a test waits briefly.
constexpr ResendOptions kQuickResend{.first_retry = std::chrono::milliseconds(10),
                                     .last_retry = std::chrono::milliseconds(40),
                                     .capacity = 4};

// Waits (up to a few seconds) until `done` holds.
template <class Pred>
bool Eventually(Pred done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A table of pages in which each key stands alone.
class TablePages final : public Pages {
 public:
  explicit TablePages(const std::vector<std::string>& keys)
      : cache_(ttl_memory_cache::NewCache(ttl_memory_cache::NewConfig())) {
    // Each key is stored with itself as the value; the tests look only at whether it is present.
    for (const auto& key : keys) cache_->Set(key, std::make_shared<const std::string>(key));
  }
  void Delete(std::string_view key) override { cache_->Delete(key); }
  void Clear() override { cache_->Clear(); }
  bool Has(std::string_view key) const { return cache_->Get(key).second; }

 private:
  std::shared_ptr<ttl_memory_cache::Cache> cache_;
};

std::shared_ptr<TablePages> CacheWith(const std::vector<std::string>& keys) {
  return std::make_shared<TablePages>(keys);
}

// The result follows the order of `keys`, so expected lists must be written in the order of
// kStored.
std::vector<std::string> Present(const TablePages& pages, const std::vector<std::string>& keys) {
  std::vector<std::string> present;
  for (const auto& key : keys) {
    if (pages.Has(key)) present.push_back(key);
  }
  return present;
}

const std::vector<std::string> kStored = {"articleruone", "articlerutwo", "rssru",
                                          "all-preview-articlesru"};

TEST(CacheSyncTest, AWriteDropsItsKeysHereAndAnnouncesThem) {
  struct Case {
    std::string name;
    bool purge_on_write;
    std::vector<std::string> keys;
    std::vector<std::string> left;
    std::vector<std::string> payloads;
  };
  const std::vector<Case> cases = {
      {"an edit",
       false,
       {"articleruone", "rssru"},
       {"articlerutwo", "all-preview-articlesru"},
       {R"({"keys":["articleruone","rssru"]})"}},
      {"an addition", false, {}, kStored, {}},
      {"an edit, purging", true, {"articleruone"}, {}, {R"({"all":true})"}},
      {"an addition, purging", true, {}, {}, {R"({"all":true})"}},
  };
  for (const auto& c : cases) {
    for (const bool in_transaction : {false, true}) {
      SCOPED_TRACE(c.name + (in_transaction ? ", in a transaction" : ", alone"));
      const auto cache = CacheWith(kStored);
      const auto announcer = std::make_shared<FakeAnnouncer>();
      Service service(cache, announcer, c.purge_on_write);
      if (in_transaction) {
        ASSERT_TRUE(service.AnnounceInTransaction(context::Context::Background(), c.keys));
        EXPECT_EQ(Present(*cache, kStored), kStored) << "dropped before the commit";
        service.Committed(c.keys);
      } else {
        ASSERT_TRUE(service.Invalidate(c.keys));
      }
      EXPECT_EQ(Present(*cache, kStored), c.left);
      EXPECT_EQ(announcer->Payloads(), c.payloads);
    }
  }
}

TEST(CacheSyncTest, AFailedAnnouncementOfAWriteAloneIsSentAgainUntilItGoes) {
  const auto cache = CacheWith(kStored);
  const auto announcer = std::make_shared<FakeAnnouncer>();
  announcer->fail = true;
  Service service(cache, announcer, false, kQuickResend);
  const auto told = service.Invalidate({"articleruone"});
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().Message(),
            "announce cache deletion (sent again until it goes): connection refused");
  EXPECT_FALSE(cache->Has("articleruone")) << "gone here all the same";
  ASSERT_TRUE(service.Invalidate({"articlerutwo"}).error().Message().ends_with("refused"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a few failed sends
  EXPECT_EQ(service.WaitingAnnouncements(), 2u);

  announcer->fail = false;
  ASSERT_TRUE(Eventually([&] { return service.WaitingAnnouncements() == 0; }));
  EXPECT_EQ(announcer->Payloads(), (std::vector<std::string>{R"({"keys":["articleruone"]})",
                                                             R"({"keys":["articlerutwo"]})"}));
}

TEST(CacheSyncTest, MoreFailedAnnouncementsThanTheQueueHoldsBecomeOneThatDropsEverything) {
  const auto announcer = std::make_shared<FakeAnnouncer>();
  announcer->fail = true;
  Service service(CacheWith(kStored), announcer, false, kQuickResend);
  for (int i = 0; i <= static_cast<int>(kQuickResend.capacity); ++i) {
    EXPECT_FALSE(service.Invalidate({"articleru" + std::to_string(i)}));
  }
  EXPECT_EQ(service.WaitingAnnouncements(), 1u);
  announcer->fail = false;
  ASSERT_TRUE(Eventually([&] { return service.WaitingAnnouncements() == 0; }));
  EXPECT_EQ(announcer->Payloads(), std::vector<std::string>{R"({"all":true})"});
}

TEST(CacheSyncTest, AFailedAnnouncementInATransactionIsReturnedAndNotSentAgain) {
  const auto cache = CacheWith(kStored);
  const auto announcer = std::make_shared<FakeAnnouncer>();
  announcer->fail = true;
  const Service service(cache, announcer, false, kQuickResend);
  const auto told = service.AnnounceInTransaction(context::Context::Background(), {"rssru"});
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().Message(), "announce cache deletion: connection refused");
  announcer->fail = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(service.WaitingAnnouncements(), 0u);
  EXPECT_TRUE(announcer->Payloads().empty()) << "the write was rolled back: nothing to tell";
  EXPECT_EQ(Present(*cache, kStored), kStored);
}

TEST(CacheSyncTest, WhatIsHeardIsDroppedAndWhatCannotBeReadDropsEverything) {
  struct Case {
    std::string payload;
    bool valid;
    std::vector<std::string> left;
  };
  // A refused payload leaves nothing, even when its first key was readable, because Apply then
  // clears the cache. An empty key list is valid and drops nothing, though EncodeNotices does not
  // write one.
  const std::vector<Case> cases = {
      {R"({"keys":["articleruone","rssru"]})", true, {"articlerutwo", "all-preview-articlesru"}},
      {R"({"keys":[]})", true, kStored},
      {R"({"all":true})", true, {}},
      {R"({"all":false})", false, {}},
      {R"({"keys":["articleruone",7]})", false, {}},
      {R"({"keys":"articleruone"})", false, {}},
      {R"({"keys":["articleruone"],"all":true})", false, {}},
      {R"(["articleruone"])", false, {}},
      {"articleruone", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto cache = CacheWith(kStored);
    // Apply does not announce, so the announcer is here just to fill the constructor.
    const Service service(cache, std::make_shared<FakeAnnouncer>(), false);
    const auto applied = service.Apply(c.payload);
    EXPECT_EQ(applied.has_value(), c.valid);
    if (!applied) {
      EXPECT_EQ(applied.error().Message(), "malformed cache notice: " + c.payload);
    }
    EXPECT_EQ(Present(*cache, kStored), c.left);
  }
}

TEST(CacheSyncTest, DropAllEmptiesTheCache) {
  const auto cache = CacheWith(kStored);
  const Service service(cache, std::make_shared<FakeAnnouncer>(), false);
  service.DropAll();
  EXPECT_EQ(Present(*cache, kStored), std::vector<std::string>{});
}

TEST(NoticeTest, KeysThatOnePayloadCannotHoldAreSplitInOrderUnderTheLimit) {
  // 100 keys of 200 bytes: about 20 KB, so three payloads.
  Notice notice;
  for (int i = 0; i < 100; ++i) {
    // 9 + 4 + 187 = 200 bytes; starting at 1000 keeps the number at four digits. Quoted, with a
    // comma, a key takes 203 bytes, so n keys make 203n + 10: 39 keys give 7927 and 40 would give
    // 8130. The split is 39, 39 and 22.
    notice.keys.push_back("articleru" + std::to_string(1000 + i) + std::string(187, 'x'));
  }
  const auto payloads = EncodeNotices(notice);
  ASSERT_EQ(payloads.size(), 3u);
  Notice joined;
  for (const auto& payload : payloads) {
    EXPECT_LT(payload.size(), kPayloadLimit);
    auto decoded = DecodeNotice(payload);
    ASSERT_TRUE(decoded) << decoded.error().Message();
    EXPECT_FALSE(decoded->all);
    joined.keys.insert(joined.keys.end(), decoded->keys.begin(), decoded->keys.end());
  }
  // Joined in the order sent, the keys must equal the original list, so a lost, repeated or
  // reordered key would show.
  EXPECT_EQ(joined, notice);
}

TEST(NoticeTest, ThePayloadLimitIsMetExactly) {
  // {"keys":["…"]} is 13 bytes around the key: 7986 key bytes make 7999.
  const Notice fits{.all = false, .keys = {std::string(7986, 'k')}};
  ASSERT_EQ(EncodeNotices(fits),
            std::vector<std::string>{R"({"keys":[")" + fits.keys[0] + R"("]})"});
  EXPECT_EQ(EncodeNotices(fits)[0].size(), kPayloadLimit - 1);
  // Two keys that fit alone but not together go in two payloads.
  const Notice pair{.all = false, .keys = {std::string(4000, 'a'), std::string(3985, 'b')}};
  // Quoted, the keys take 4002 and 3987 bytes, and together they would make 9 + 4002 + 1 + 3987 +
  // 2 = 8001.
  EXPECT_EQ(EncodeNotices(pair).size(), 2u);
  // One byte more, or escapes that grow the key past it, and no payload can
  // carry the key: every instance drops everything instead.
  const std::vector<Notice> too_long = {
      {.all = false, .keys = {"rssru", std::string(7987, 'k')}},
      {.all = false, .keys = {std::string(3994, '"')}},
  };
  // In the first case "rssru" would fit, but the long key makes 7987 + 13 = 8000 and the whole
  // notice gives way to one payload. In the second each quote is escaped to two bytes: 2 * 3994 +
  // 13 = 8001.
  for (const auto& notice : too_long) {
    EXPECT_EQ(EncodeNotices(notice), std::vector<std::string>{R"({"all":true})"});
  }
}

TEST(NoticeTest, KeysRoundTripWhateverTheyHold) {
  // Covers non-ASCII letters, quotes, a backslash, a newline and a control byte. The empty key
  // counts as a key: it is written as "" and must come back.
  const Notice notice{
      .all = false,
      .keys = {"tagruкириллица", "articleru\"quoted\"\\", std::string("nl\nand\x01"), ""}};
  const auto payloads = EncodeNotices(notice);
  ASSERT_EQ(payloads.size(), 1u);
  auto decoded = DecodeNotice(payloads[0]);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(*decoded, notice);
}

}  // namespace
}  // namespace cachesync
