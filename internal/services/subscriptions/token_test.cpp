#include "internal/services/subscriptions/token.h"

#include <gtest/gtest.h>

#include "common/jwt/base64url.h"

namespace subscriptions {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

constexpr std::string_view kSecret = "subscriptions' own secret";
const Clock::time_point kNow = Clock::time_point(seconds(1'800'000'000));

TEST(TokenTest, AGenuineTokenGivesItsAddressBackUntilItExpires) {
  const std::string address = "o'brien+blog@xn--e1afmkfd.xn--p1ai";
  const std::string confirm = SignToken(kSecret, Purpose::kConfirm, address, kNow + hours(48));
  EXPECT_EQ(confirm.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_."),
            std::string::npos)
      << "a token goes into a URL as it is";
  EXPECT_EQ(VerifyToken(kSecret, Purpose::kConfirm, confirm, kNow), address);
  EXPECT_EQ(VerifyToken(kSecret, Purpose::kConfirm, confirm, kNow + hours(48) - seconds(1)),
            address);
  EXPECT_EQ(VerifyToken(kSecret, Purpose::kConfirm, confirm, kNow + hours(48)),
            std::unexpected(TokenProblem::kExpired));

  const std::string leave = SignToken(kSecret, Purpose::kUnsubscribe, address, std::nullopt);
  EXPECT_EQ(VerifyToken(kSecret, Purpose::kUnsubscribe, leave, kNow + hours(24 * 365 * 10)),
            address);
}

TEST(TokenTest, RefusesForgedTurnedAndBrokenTokens) {
  const std::string confirm = SignToken(kSecret, Purpose::kConfirm, "a@example.com", std::nullopt);
  const std::string signature = confirm.substr(confirm.find('.'));
  // Another address under the first one's signature.
  const std::string swapped = jwt::Base64UrlEncode("c:0:b@example.com") + signature;
  const struct {
    std::string name;
    std::string secret;
    Purpose purpose;
    std::string token;
    TokenProblem want;
  } cases[] = {
      {"another secret", "the sign-in key", Purpose::kConfirm, confirm, TokenProblem::kForged},
      {"another address", std::string(kSecret), Purpose::kConfirm, swapped, TokenProblem::kForged},
      {"a confirmation used to leave", std::string(kSecret), Purpose::kUnsubscribe, confirm,
       TokenProblem::kWrongPurpose},
      {"no signature", std::string(kSecret), Purpose::kConfirm,
       confirm.substr(0, confirm.find('.')), TokenProblem::kMalformed},
      {"not base64url", std::string(kSecret), Purpose::kConfirm, "a+b.c/d",
       TokenProblem::kMalformed},
      {"empty", std::string(kSecret), Purpose::kConfirm, "", TokenProblem::kMalformed},
      {"10 KB", std::string(kSecret), Purpose::kConfirm, std::string(10 * 1024, 'A') + signature,
       TokenProblem::kMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyToken(c.secret, c.purpose, c.token, kNow), std::unexpected(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace subscriptions
