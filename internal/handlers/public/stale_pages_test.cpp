#include "internal/handlers/public/stale_pages.h"

#include <gtest/gtest.h>

#include "common/web/ctx.h"

namespace handler {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const web::Representation> Rendering(std::string html) {
  return web::Representation::Make(std::move(html), web::kTextHtml, web::Representation::kAsIs);
}

TEST(StaleCopiesTest, ACopyAnswersForADayAfterItsEntryWasDroppedOrExpired) {
  struct Case {
    const char* name;
    std::optional<StalePages::Clock::duration> lifetime;
    std::optional<StalePages::Clock::duration> dropped_after;  // since the build
    StalePages::Clock::duration asked_after;                   // since the build
    bool served;
  };
  const std::vector<Case> cases = {
      {"dropped 23 h ago", 1h, 1min, 1min + 23h, true},
      {"dropped 25 h ago", 1h, 1min, 1min + 25h, false},
      {"expired 23 h ago", 1h, std::nullopt, 24h, true},
      {"expired 25 h ago", 1h, std::nullopt, 26h, false},
      {"expired long before it was dropped", 1h, 30h, 30h, false},
      {"an entry that never expires, never dropped", std::nullopt, std::nullopt, 1000h, true},
      {"an entry that never expires, dropped 25 h ago", std::nullopt, 1h, 26h, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StalePages::Clock::time_point now{};
    StalePages pages(c.lifetime, StalePages::kByteBudget, [&now] { return now; });
    const auto built = now;
    pages.Keep("articleruone", Rendering("<p>one</p>"), built);
    if (c.dropped_after) {
      now = built + *c.dropped_after;
      pages.Dropped([](std::string_view key) { return key == "articleruone"; });
    }
    now = built + c.asked_after;
    const auto copy = pages.Find("articleruone");
    ASSERT_EQ(copy.has_value(), c.served);
    if (copy) {
      EXPECT_EQ(copy->page->Bytes(), "<p>one</p>");
      EXPECT_EQ(copy->age, std::chrono::duration_cast<std::chrono::seconds>(c.asked_after));
    }
  }
}

TEST(StaleCopiesTest, PastTheBudgetTheCopiesBuiltLongestAgoGoFirst) {
  StalePages::Clock::time_point now{};
  const std::string html(1000, 'x');
  // Room for two copies of about 1000 bytes each.
  StalePages pages(1h, 2100, [&now] { return now; });
  for (const char* key : {"a", "b", "c"}) {
    pages.Keep(key, Rendering(html), now);
    now += 1s;
  }
  EXPECT_FALSE(pages.Find("a").has_value());
  EXPECT_TRUE(pages.Find("b").has_value());
  EXPECT_TRUE(pages.Find("c").has_value());
  EXPECT_LE(pages.Bytes(), 2100u);
  pages.Keep("huge", Rendering(std::string(3000, 'y')), now);
  EXPECT_FALSE(pages.Find("huge").has_value()) << "a copy larger than the budget is not kept";
  EXPECT_TRUE(pages.Find("c").has_value()) << "and pushes out nothing";
}

}  // namespace
}  // namespace handler
