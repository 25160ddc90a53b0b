#include "internal/services/pages/directory.h"

#include <gtest/gtest.h>

#include <string_view>

namespace pages {
namespace {

// Serves the pages it holds, counting reads, or refuses while told to.
class FakeSource final : public Source {
 public:
  errors::Result<std::vector<models::PageStamp>> GetActiveStamps(
      const context::Context&) const override {
    ++reads;
    if (fail) return errors::Fail(std::string("connection refused"));
    return stamps;
  }

  bool fail = false;
  std::vector<models::PageStamp> stamps;
  mutable int reads = 0;
};

class DirectoryTest : public ::testing::Test {
 protected:
  void Publish(std::string url) { source_->stamps.push_back({std::move(url), {}}); }

  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  Directory directory_{source_};
  const context::Context ctx_ = context::Context::Background();
};

TEST_F(DirectoryTest, KnowsExactlyTheAddressesItLoaded) {
  Publish("about");
  EXPECT_FALSE(directory_.Has("about"));  // nothing before the first load
  ASSERT_TRUE(directory_.Load(ctx_));
  EXPECT_TRUE(directory_.Has("about"));
  // Addresses are compared as stored: the route keeps the letters sent.
  EXPECT_FALSE(directory_.Has("About"));
  EXPECT_FALSE(directory_.Has("abou"));
  ASSERT_EQ(directory_.Stamps()->size(), 1u);
}

TEST_F(DirectoryTest, AFailedLoadKeepsWhatWasKnown) {
  Publish("about");
  ASSERT_TRUE(directory_.Load(ctx_));
  source_->fail = true;
  source_->stamps.clear();
  EXPECT_FALSE(directory_.Load(ctx_));
  EXPECT_TRUE(directory_.Has("about"));
}

TEST_F(DirectoryTest, StampsHeldByACallerOutliveALaterLoad) {
  Publish("about");
  ASSERT_TRUE(directory_.Load(ctx_));
  const auto held = directory_.Stamps();
  source_->stamps.clear();
  ASSERT_TRUE(directory_.Load(ctx_));
  EXPECT_FALSE(directory_.Has("about"));
  ASSERT_EQ(held->size(), 1u);
  EXPECT_EQ(held->front().URL, "about");
}

// Only a notice that may concern a page costs a statement.
TEST_F(DirectoryTest, ReadsAgainOnlyForNoticesThatMayNameAPage) {
  const struct {
    std::string_view payload;
    bool reads;
  } cases[] = {
      {R"({"keys":["sitepageruabout","sitemapru"]})", true},
      {R"({"keys":["sitemapru","sitepageruold"]})", true},
      {R"({"all":true})", true},
      {"not json", true},  // what it meant is unknown
      {R"({"keys":["articleruhello","rssru","atomru","tagrssru","sitemapru"]})", false},
      {R"({"keys":["page2:all-preview-articlesru"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const int before = source_->reads;
    Publish(std::string(c.payload));
    (void)directory_.Apply(c.payload);
    EXPECT_EQ(source_->reads - before, c.reads ? 1 : 0);
    EXPECT_EQ(directory_.Has(c.payload), c.reads);
  }
}

}  // namespace
}  // namespace pages
