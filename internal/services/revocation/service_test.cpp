/*
 * Runs the service against a real table with a fixed clock and a store kept in memory. Revocations
 * made through one service are handed to others by the two routes between instances, the notices
 * and the stored rows, and each receiver is then asked about the same tokens. A switch on the
 * store makes it refuse, to show what still holds when storing or loading fails.
 */
#include "internal/services/revocation/service.h"

#include <gtest/gtest.h>

namespace revocation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Keeps what it is given, or refuses while told to.
class FakeStore final : public Store {
 public:
  // A refusal comes before anything is recorded, and the three lists grow together, so one index
  // finds a row, its expiry and its notice.
  errors::Status Add(const context::Context&, const models::Revocation& revocation,
                     TimePoint expires_at, TimePoint, std::string_view notice) const override {
    if (fail) return errors::Fail(std::string("connection refused"));
    rows.push_back(revocation);
    expiries.push_back(expires_at);
    notices.emplace_back(notice);
    return {};
  }
  errors::Result<std::vector<models::Revocation>> GetLive(const context::Context&,
                                                          TimePoint) const override {
    // Rows come back whatever their expiry; leaving out the expired ones is not imitated here.
    if (fail) return errors::Fail(std::string("connection refused"));
    return rows;
  }

  bool fail = false;
  // Add is const in the interface, so the lists it fills must be mutable.
  mutable std::vector<models::Revocation> rows;
  mutable std::vector<TimePoint> expiries;
  mutable std::vector<std::string> notices;
};

class ServiceTest : public ::testing::Test {
 protected:
  // Each call makes a separate table, as each instance has its own. Tokens live an hour and the
  // time stays at 1,000 s, so a token with exp 4000 was issued at 400 s and is still live.
  std::shared_ptr<Table> NewTable() {
    return std::make_shared<Table>(1h, [] { return Clock::time_point(1000s); });
  }
  // Declared before service_, which takes a copy of this pointer when it is constructed.
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  Service service_{NewTable(), store_};
  const context::Context ctx_ = context::Context::Background();
};

TEST_F(ServiceTest, ARevocationHoldsHereAndIsStoredAndAnnounced) {
  ASSERT_TRUE(service_.Revoke(ctx_, models::Revocation::Token("author", 4000)));
  EXPECT_TRUE(service_.IsRevoked("author", 4000));
  ASSERT_EQ(store_->rows.size(), 1u);
  // A single token's row may go at its own exp; the lifetime plays no part.
  EXPECT_EQ(store_->expiries[0], Clock::time_point(4000s));
  EXPECT_EQ(store_->notices[0], R"({"name":"author","exp":4000})");

  // The store failing is the caller's to report; this instance refuses anyway.
  store_->fail = true;
  // Another exp is used here, since 4000 is already in the table and would prove nothing about
  // this call.
  const auto refused = service_.Revoke(ctx_, models::Revocation::Token("author", 4100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "store revocation: connection refused");
  EXPECT_TRUE(service_.IsRevoked("author", 4100));
}

TEST_F(ServiceTest, AnotherInstanceEntersWhatItHearsAndWhatIsStored) {
  const auto change = models::Revocation::Before("author", Clock::time_point(1000123456us));
  ASSERT_TRUE(service_.Revoke(ctx_, change));
  ASSERT_TRUE(service_.Revoke(ctx_, models::Revocation::Token("editor", 4000)));

  // This service has an empty store of its own, so whatever it knows came from the notices.
  Service heard(NewTable(), std::make_shared<FakeStore>());
  for (const auto& notice : store_->notices) ASSERT_TRUE(heard.Apply(notice)) << notice;
  // This one shares the first service's store but hears no notice, so whatever it knows came from
  // the rows.
  Service loaded(NewTable(), store_);
  ASSERT_TRUE(loaded.Load(ctx_));
  for (const Service* other : {&heard, &loaded}) {
    // The change at 1,000.123456 s plus the hour gives 4,600.123456 s: exp 4600 lies before it and
    // is ended, 4601 lies after it and is not.
    EXPECT_TRUE(other->IsRevoked("author", 4600));
    EXPECT_FALSE(other->IsRevoked("author", 4601));
    EXPECT_TRUE(other->IsRevoked("editor", 4000));
  }
  EXPECT_EQ(DecodeNotice(EncodeNotice(change)).value(), change) << "to the microsecond";
}

TEST_F(ServiceTest, AMalformedNoticeChangesNothing) {
  // The rows cover text that is not JSON, JSON that is no object, a name missing or not a string,
  // neither time or both, and a time that is not an integer.
  const char* notices[] = {
      "",
      "not json",
      "[]",
      R"({"exp":4000})",
      R"({"name":7,"exp":4000})",
      R"({"name":"author"})",
      R"({"name":"author","exp":4000,"issued_before_us":1})",
      R"({"name":"author","exp":"4000"})",
      R"({"name":"author","exp":4000.5})",
  };
  for (const char* notice : notices) {
    const auto applied = service_.Apply(notice);
    ASSERT_FALSE(applied) << notice;
    // rfind from position 0 matches at the start only, so this is a prefix test.
    EXPECT_EQ(applied.error().Message().rfind("malformed revocation notice: ", 0), 0u) << notice;
  }
  // Several of the notices carry exp 4000 for this user, so one entered by mistake would show
  // here.
  EXPECT_FALSE(service_.IsRevoked("author", 4000));
}

TEST_F(ServiceTest, LoadingAddsToWhatWasHeardMeanwhile) {
  ASSERT_TRUE(service_.Apply(R"({"name":"author","exp":4000})"));
  ASSERT_TRUE(service_.Load(ctx_)) << "an empty store";
  // Loading no rows must not wipe what a notice brought in before.
  EXPECT_TRUE(service_.IsRevoked("author", 4000));
  store_->fail = true;
  const auto failed = service_.Load(ctx_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "load revocations: connection refused");
}

}  // namespace
}  // namespace revocation
