/*
 * Tests token making, claim reading and Init, with a clock set by hand where the "exp" of a token
 * must be known exactly. FakeConfigService is always wrapped in ConfigView, so the adapter is
 * exercised along the way. The fixture's service reads the fixture's `now_`, and the revocation
 * test replaces sleeping with a function that moves that same field.
 */
#include "internal/services/auth/service.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <set>

#include "common/jwt/base64url.h"
#include "common/jwt/jwt.h"
#include "common/web/ctx.h"

namespace auth {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

// Shaped like the configuration service: plain, non-virtual readers.
struct FakeConfigService {
  std::chrono::nanoseconds life_time = 1h;
  // Ten bytes: LayoutAndSignature gives HMAC that length by hand, and the tests that verify tokens
  // repeat the key as a literal, so they change together.
  std::string key = "secret-key";
  std::chrono::nanoseconds JWTLifeTime() const { return life_time; }
  const std::string& JWTSecretKey() const { return key; }
};

// Only Username belongs in a token. ID and Password are set as well, so the exact payload
// comparison in LayoutAndSignature would fail if either got in.
models::User Author(std::string username = "author") {
  models::User user;
  user.ID = 7;
  user.Username = std::move(username);
  user.Password = "$2a$...";
  return user;
}

constexpr int64_t kSecond = 1'700'000'000;

std::shared_ptr<const Config> ConfigOf(FakeConfigService service) {
  return std::make_shared<ConfigView<FakeConfigService>>(
      std::make_shared<const FakeConfigService>(std::move(service)));
}

// Splits at each dot and keeps empty pieces: "a..b" gives "a", "" and "b", and text without a dot
// gives itself.
std::vector<std::string> Segments(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = token.find('.', start)) != std::string::npos; start = dot + 1) {
    parts.push_back(token.substr(start, dot - start));
  }
  parts.push_back(token.substr(start));
  return parts;
}

class TokenTest : public ::testing::Test {
 protected:
  // 0.9 s into kSecond.
  system_clock::time_point now_ = system_clock::time_point(std::chrono::seconds(kSecond)) + 900ms;
  // The lambda reads `now_` at each call, so moving the field moves the service's time. With no
  // revocation lookup, a token is made without waiting.
  Service service_{ConfigOf({}), [this] { return now_; }};
};

TEST_F(TokenTest, LayoutAndSignature) {
  const auto token = service_.GenerateToken(Author());
  ASSERT_TRUE(token) << token.error().Message();
  const auto parts = Segments(*token);
  ASSERT_EQ(parts.size(), 3u);
  // Compared as text, so the order of the members counts too.
  EXPECT_EQ(jwt::Base64UrlDecode(parts[0]).value(), R"({"alg":"HS256","typ":"JWT"})");
  // The fraction of the second is dropped.
  EXPECT_EQ(jwt::Base64UrlDecode(parts[1]).value(),
            R"({"exp":)" + std::to_string(kSecond + 3600) + R"(,"name":"author"})");

  // The signature covers both encoded segments and the dot between them. It is worked out here
  // with OpenSSL directly, not with the jwt code under test.
  const std::string signed_part = parts[0] + "." + parts[1];
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), "secret-key", 10, reinterpret_cast<const unsigned char*>(signed_part.data()),
       signed_part.size(), digest, &size);
  EXPECT_EQ(jwt::Base64UrlDecode(parts[2]).value(),
            std::string(reinterpret_cast<const char*>(digest), size));
}

TEST_F(TokenTest, VerifiesUnderTheKeyOnlyUntilItExpires) {
  const auto token = service_.GenerateToken(Author());
  ASSERT_TRUE(token);
  const auto claims = jwt::Verify(*token, "secret-key", now_);
  ASSERT_TRUE(claims) << claims.error().Message();
  EXPECT_EQ(claims->at("name"), "author");
  EXPECT_FALSE(jwt::Verify(*token, "secret-kez", now_));
  // "exp" is kSecond + 3600, and this moment is kSecond + 3600.9, so the token has run out.
  EXPECT_FALSE(jwt::Verify(*token, "secret-key", now_ + 3600s));
}

TEST_F(TokenTest, NameIsEscapedAsJson) {
  const auto token = service_.GenerateToken(Author("a\"b\\c Юля"));
  ASSERT_TRUE(token);
  const auto claims = jwt::Verify(*token, "secret-key", now_);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->at("name"), "a\"b\\c Юля");
}

TEST_F(TokenTest, ATokenBornRevokedWaitsForTheNextSecond) {
  // This second's token of the author was revoked.
  std::set<int64_t> revoked = {kSecond + 3600};
  std::vector<system_clock::time_point> slept;
  const Service service(
      ConfigOf({}), [this] { return now_; },
      [&](std::string_view name, int64_t exp) { return name == "author" && revoked.contains(exp); },
      [&](system_clock::time_point until) {
        // Stands in for sleeping: the wake-up time is noted and the clock jumps straight to it.
        slept.push_back(until);
        now_ = until;
      });
  auto exp_of = [](const std::string& token) {
    return jwt::Verify(token, "secret-key", system_clock::time_point(std::chrono::seconds(kSecond)))
        ->at("exp")
        .as_int64();
  };

  EXPECT_EQ(exp_of(service.GenerateToken(Author("editor")).value()), kSecond + 3600);
  EXPECT_EQ(slept.size(), 0u) << "another user's token is not held up";

  // At kSecond + 0.9 the first "exp" tried is kSecond + 3600, which is revoked. One sleep until
  // kSecond + 1 moves it to kSecond + 3601.
  EXPECT_EQ(exp_of(service.GenerateToken(Author()).value()), kSecond + 3601);
  EXPECT_EQ(slept, std::vector{system_clock::time_point(std::chrono::seconds(kSecond + 1))});

  // The waits are bounded: past them the token is made, and will be refused.
  revoked = {kSecond + 3601, kSecond + 3602, kSecond + 3603, kSecond + 3604};
  slept.clear();
  // The clock still stands at kSecond + 1, so 3601 and then 3602 are found revoked. After two
  // sleeps 3603 is issued without a lookup, although it is in the set.
  EXPECT_EQ(exp_of(service.GenerateToken(Author()).value()), kSecond + 3603);
  EXPECT_EQ(slept.size(), 2u);
}

TEST(AuthInitTest, RefusesAnEmptySigningKey) {
  // Only the key is replaced; the lifetime keeps its default of one hour.
  const auto refused = Init(ConfigOf({.key = ""}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "empty JWT secret key");
  EXPECT_TRUE(Init(ConfigOf({})));
}

TEST(AuthServiceTest, PasswordsRoundTripThroughTheService) {
  const auto service = Init(ConfigOf({}));
  ASSERT_TRUE(service);
  const auto hash = service->GeneratePasswordHash("пароль");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(service->IsCorrectPassword("пароль", *hash));
  EXPECT_FALSE(service->IsCorrectPassword(*hash, "пароль"));  // arguments the wrong way round
}

TEST(AuthServiceTest, ClaimsComeFromTheUserRequestValue) {
  const Service service(ConfigOf({}));
  // as_object() matters: the any must hold a boost::json::object, the exact type GetClaims casts
  // to, and a boost::json::value would not be found.
  const std::any stored = boost::json::parse(R"({"exp":1,"name":"author"})").as_object();
  const auto claims = service.GetClaims(&stored);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->at("name"), "author");

  web::Ctx ctx;
  EXPECT_FALSE(service.GetClaims(ctx));
  ctx.SetLocals("user", stored);
  const auto from_request = service.GetClaims(ctx);
  ASSERT_TRUE(from_request);
  EXPECT_EQ(from_request->at("name"), "author");

  EXPECT_FALSE(service.GetClaims(nullptr));
  // A value that is present but of another type fails just as a missing one does.
  const std::any other = std::string("author");
  EXPECT_FALSE(service.GetClaims(&other));
}

}  // namespace
}  // namespace auth
