#include "internal/services/revocation/table.h"

#include <gtest/gtest.h>

namespace revocation {
namespace {

using namespace std::chrono_literals;
using Clock = Table::Clock;

Clock::time_point At(std::chrono::milliseconds since_epoch) {
  return Clock::time_point(since_epoch);
}

class TableTest : public ::testing::Test {
 protected:
  // Tokens live an hour; the clock stands at 1,000 s unless a test moves it.
  Clock::time_point now_ = At(1000s);
  Table table_{1h, [this] { return now_; }};
};

TEST_F(TableTest, ASignOutEndsExactlyThatTokenOfThatUser) {
  table_.Add(models::Revocation::Token("author", 4000));
  EXPECT_TRUE(table_.IsRevoked("author", 4000));
  EXPECT_FALSE(table_.IsRevoked("author", 4001));
  EXPECT_FALSE(table_.IsRevoked("author", 3999));
  EXPECT_FALSE(table_.IsRevoked("other", 4000));
}

TEST_F(TableTest, APasswordChangeEndsEveryTokenThatCouldHaveBeenIssuedBeforeIt) {
  // Changed at 1,000.5 s: a token with exp 4,600 was issued within the
  // second 1,000, perhaps before the change; exp 4,601 came after it.
  table_.Add(models::Revocation::Before("author", At(1000500ms)));
  struct Case {
    std::int64_t exp;
    bool revoked;
  };
  for (const Case c : {Case{4000, true}, Case{4599, true}, Case{4600, true}, Case{4601, false},
                       Case{9000, false}}) {
    EXPECT_EQ(table_.IsRevoked("author", c.exp), c.revoked) << c.exp;
  }
  EXPECT_FALSE(table_.IsRevoked("other", 4000));

  // A change on a whole second leaves the tokens of that very second.
  Table whole(1h, [this] { return now_; });
  whole.Add(models::Revocation::Before("author", At(1000s)));
  EXPECT_TRUE(whole.IsRevoked("author", 4599));
  EXPECT_FALSE(whole.IsRevoked("author", 4600));
}

TEST_F(TableTest, AnEarlierChangeHeardLateDoesNotShortenALaterOne) {
  table_.Add(models::Revocation::Before("author", At(1000500ms)));
  table_.Add(models::Revocation::Before("author", At(900s)));
  EXPECT_TRUE(table_.IsRevoked("author", 4600));
}

TEST_F(TableTest, RevocationsLastUntilTheirTokensHaveExpired) {
  const auto token = models::Revocation::Token("author", 4000);
  const auto change = models::Revocation::Before("author", At(1000500ms));
  EXPECT_EQ(table_.ExpiresAt(token), At(4000s));
  EXPECT_EQ(table_.ExpiresAt(change), At(4600500ms));

  // Entered after they expired: forgotten at once, which no live token notices.
  now_ = At(5000s);
  Table late(1h, [this] { return now_; });
  late.Add(token);
  late.Add(change);
  late.Add(models::Revocation::Token("author", 9000));
  EXPECT_FALSE(late.IsRevoked("author", 4000));
  EXPECT_TRUE(late.IsRevoked("author", 9000));
}

}  // namespace
}  // namespace revocation
