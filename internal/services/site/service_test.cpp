#include "internal/services/site/service.h"

#include <gtest/gtest.h>

#include <map>

namespace site {
namespace {

// The table in memory; a failure can be asked for.
class MemoryStore final : public Store {
 public:
  errors::Result<std::vector<models::SiteSetting>> GetAll(const context::Context&) const override {
    ++reads;
    if (fail) return errors::Fail(std::string("connection refused"));
    std::vector<models::SiteSetting> all;
    for (const auto& [name, value] : rows) all.push_back({name, value});
    return all;
  }
  errors::Status Save(const context::Context&, const std::vector<models::SiteSetting>& set,
                      const std::vector<std::string>& cleared, std::string_view channel,
                      std::string_view notice) const override {
    if (fail) return errors::Fail(std::string("connection refused"));
    for (const auto& row : set) rows[row.Name] = row.Value;
    for (const auto& name : cleared) rows.erase(name);
    notices.emplace_back(std::string(channel) + " " + std::string(notice));
    return {};
  }

  mutable std::map<std::string, std::string> rows;
  mutable std::vector<std::string> notices;
  mutable int reads = 0;
  bool fail = false;
};

class CountingPages final : public cachesync::Pages {
 public:
  void Delete(std::string_view) override {}
  void Clear() override { ++cleared; }
  int cleared = 0;
};

class SiteServiceTest : public testing::Test {
 protected:
  const context::Context ctx_ = context::Context::Background();
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<CountingPages> pages_ = std::make_shared<CountingPages>();
  Service service_{store_, pages_};
};

TEST_F(SiteServiceTest, SaveStoresShowsAtOnceDropsPagesAndAnnounces) {
  store_->rows = {{"name", "Old"}, {"footer", "old footer"}, {"cover_required", "yes"}};
  ASSERT_TRUE(service_.Load(ctx_));
  const auto before = service_.Current();

  Settings next;
  next.name = "New";
  next.intro = "# Hi";
  ASSERT_TRUE(service_.Save(ctx_, next));

  EXPECT_EQ(service_.Current()->name, "New");
  EXPECT_EQ(service_.Current()->footer, "");
  EXPECT_EQ(service_.Current()->intro_html, "<h1 id=\"hi\">Hi</h1>\n");
  EXPECT_EQ(before->name, "Old") << "a reader keeps the record it took";
  EXPECT_EQ(pages_->cleared, 1);
  EXPECT_EQ(store_->rows, (std::map<std::string, std::string>{
                              {"cover_required", "yes"}, {"intro", "# Hi"}, {"name", "New"}}));
  EXPECT_EQ(store_->notices, std::vector<std::string>{R"(velmora_cache {"all":true})"});
}

TEST_F(SiteServiceTest, AFailedSaveChangesNothingHere) {
  ASSERT_TRUE(service_.Load(ctx_));
  store_->fail = true;
  Settings next;
  next.name = "New";
  const auto saved = service_.Save(ctx_, next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Message(), "save site settings: connection refused");
  EXPECT_EQ(service_.Current()->name, "");
  EXPECT_EQ(pages_->cleared, 0);
}

TEST_F(SiteServiceTest, ReadsAgainOnlyForNoticesThatDropEverything) {
  struct Case {
    std::string notice;
    bool reads;
  };
  const Case cases[] = {
      {R"({"keys":["articleruhello","rssru"]})", false},
      {R"({"all":true})", true},
      {"not json", true},
  };
  for (const Case& c : cases) {
    store_->rows = {{"name", c.notice}};
    const int reads = store_->reads;
    ASSERT_TRUE(service_.Apply(ctx_, c.notice));
    EXPECT_EQ(store_->reads - reads, c.reads ? 1 : 0) << c.notice;
    EXPECT_EQ(service_.Current()->name == c.notice, c.reads) << c.notice;
  }
}

TEST_F(SiteServiceTest, AFailedLoadKeepsWhatWasThere) {
  store_->rows = {{"name", "Kept"}};
  ASSERT_TRUE(service_.Load(ctx_));
  store_->fail = true;
  const auto loaded = service_.Load(ctx_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "load site settings: connection refused");
  EXPECT_EQ(service_.Current()->name, "Kept");
}

}  // namespace
}  // namespace site
