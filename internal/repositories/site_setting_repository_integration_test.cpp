#include "internal/repositories/site_setting_repository.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/db/listener.h"
#include "internal/repositories/repo_fixture.h"

namespace repositories {
namespace {

using Rows = std::vector<models::SiteSetting>;

class SiteSettingRepositoryTest : public RepoTest {
 protected:
  void SetUp() override {
    RepoTest::SetUp();
    if (HasFatalFailure()) return;
    Seed("TRUNCATE site_setting");
    settings_repo_ = InitSiteSettingRepository(NewDB(db_));
  }

  Rows All() {
    auto all = settings_repo_->GetAll(ctx_);
    EXPECT_TRUE(all) << all.error().Message();
    return all ? *all : Rows{};
  }

  std::shared_ptr<SiteSettingRepository> settings_repo_;
};

// A save replaces the rows it names, deletes the ones it clears, keeps the
// names it does not know (later choices of other pages) and announces itself.
TEST_F(SiteSettingRepositoryTest, SaveReplacesClearsKeepsOthersAndAnnounces) {
  Seed(
      "INSERT INTO site_setting VALUES ('name', 'Old'), ('footer', 'gone soon'), "
      "('cover_required', 'yes')");
  std::mutex mu;
  std::vector<std::string> heard;
  auto listener = db::NewListener(db::NewConfig(db::pgtest::TestOptions(settings_)),
                                  {db::Subscription{.channel = "velmora_cache",
                                                    .notified =
                                                        [&](std::string_view payload) {
                                                          std::lock_guard lock(mu);
                                                          heard.emplace_back(payload);
                                                        },
                                                    .missed = {}}});
  ASSERT_TRUE(listener) << listener.error().Message();

  log_->Mark();
  ASSERT_TRUE(settings_repo_->Save(
      ctx_, Rows{{"name", "Мой блог \"с кавычками\""}, {"intro", "line\nnext"}}, {"footer", "logo"},
      "velmora_cache", R"({"all":true})"));
  OnlyStatement();
  EXPECT_EQ(All(), (Rows{{"cover_required", "yes"},
                         {"intro", "line\nnext"},
                         {"name", "Мой блог \"с кавычками\""}}));
  ASSERT_TRUE(db::pgtest::PollUntil([&] {
    std::lock_guard lock(mu);
    return !heard.empty();
  }));
  EXPECT_EQ(heard, std::vector<std::string>{R"({"all":true})"});
}

TEST_F(SiteSettingRepositoryTest, AnEmptyTableReadsAsNoRows) { EXPECT_EQ(All(), Rows{}); }

}  // namespace
}  // namespace repositories
