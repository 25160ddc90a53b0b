#include "internal/repositories/cache_notice_repository.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/db/listener.h"
#include "internal/repositories/repo_fixture.h"
#include "internal/services/cachesync/service.h"

namespace repositories {
namespace {

class CacheNoticeRepositoryTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    notices_ = InitCacheNoticeRepository(NewDB(db_));
    auto listener = db::NewListener(db::NewConfig(db::pgtest::TestOptions(settings_)),
                                    {db::Subscription{.channel = std::string(cachesync::kChannel),
                                                      .notified =
                                                          [this](std::string_view payload) {
                                                            std::lock_guard lock(mu_);
                                                            heard_.emplace_back(payload);
                                                          },
                                                      .missed = {}}});
    ASSERT_TRUE(listener) << listener.error().Message();
    listener_ = std::move(*listener);
    log_->Mark();
  }

  // What the listener heard once it heard `count` payloads, or within the
  // bound.
  std::vector<std::string> Heard(std::size_t count) {
    // The lock is taken anew for each check; held across the wait, it would keep the callback from
    // appending. Running out of time is not reported here: the shorter list fails the caller's
    // comparison.
    db::pgtest::PollUntil([&] {
      std::lock_guard lock(mu_);
      return heard_.size() >= count;
    });
    std::lock_guard lock(mu_);
    return heard_;
  }

  std::shared_ptr<CacheNoticeRepository> notices_;
  std::unique_ptr<db::Listener> listener_;
  std::mutex mu_;
  std::vector<std::string> heard_;
};

TEST_F(CacheNoticeRepositoryTest, EveryPayloadOfASplitNoticeReachesAListenerInOrder) {
  cachesync::Notice notice;
  // Each key has 9 + 250 = 259 characters, 15540 for all 60, to make the notice need more than one
  // payload. The assertion below stops the test if it does not.
  for (int i = 0; i < 60; ++i) notice.keys.push_back("articleru" + std::string(250, 'a' + i % 26));
  const auto payloads = cachesync::EncodeNotices(notice);
  ASSERT_GT(payloads.size(), 1u);
  for (const auto& payload : payloads) {
    ASSERT_TRUE(notices_->Announce(ctx_, payload));
    const auto logged = OnlyStatement();
    EXPECT_EQ(logged.text, "SELECT pg_notify($1, $2)");
    EXPECT_EQ(logged.params[0], "velmora_cache");
    log_->Mark();
  }
  EXPECT_EQ(Heard(payloads.size()), payloads);
}

TEST_F(CacheNoticeRepositoryTest, TheServerTakesPayloadsJustUnderTheLimitAndRefusesTheLimit) {
  const std::string longest(cachesync::kPayloadLimit - 1, 'k');
  ASSERT_TRUE(notices_->Announce(ctx_, longest));
  EXPECT_EQ(Heard(1), std::vector<std::string>{longest});
  // One more character brings the payload to exactly kPayloadLimit, the first length refused.
  EXPECT_FALSE(notices_->Announce(ctx_, longest + "k"));
}

}  // namespace
}  // namespace repositories
