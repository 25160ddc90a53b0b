/*
 * Holds signing to a fixed token and verifying to a table of good and bad ones. Most tokens come
 * from SignRaw, which calls OpenSSL itself and takes any text as header or claims, so a case can
 * carry a valid signature over malformed JSON. Time is fixed at kNow, and the time claims in the
 * table are mostly offsets from its second. The table compares whole error messages, so a change
 * to the wording or to the order of checks in Verify shows up here.
 */
#include "common/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <boost/json/parse.hpp>
#include <string>

#include "common/jwt/base64url.h"

namespace jwt {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::string_view kKey = "test-secret";
constexpr int64_t kNowSecond = 1'700'000'000;
// Half a second into kNowSecond.
const system_clock::time_point kNow =
    system_clock::time_point(seconds(kNowSecond)) + std::chrono::milliseconds(500);

// Signs raw JSON texts, so tests can build tokens Sign would never make.
std::string SignRaw(std::string_view header, std::string_view claims, std::string_view key) {
  const std::string signed_part = Base64UrlEncode(header) + "." + Base64UrlEncode(claims);
  // Room for the largest digest OpenSSL makes; `size` then says how much was written, 32 bytes for
  // SHA-256, and cuts the view below.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), digest,
       &size);
  return signed_part + "." +
         Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// Takes the members as raw text, so a case can repeat a name or use a wrong type, which an object
// builder might not allow.
std::string Claims(std::string_view members) { return "{" + std::string(members) + "}"; }
// Gives the digits without quotes, ready to stand as a JSON number: Second(-3600) is 1699996400.
// Cases that want text add the quotes, and one appends ".5" for a fraction.
std::string Second(int64_t offset) { return std::to_string(kNowSecond + offset); }

// Compact and without spaces, as Sign writes it; otherwise the byte comparison with SignRaw in the
// empty key test would fail.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";

// The signature covers the exact text, so a changed member order, an added space or padding would
// alter the token from that point on and its last segment as well.
TEST(SignTest, MatchesAKnownTokenByteForByte) {
  const auto header = boost::json::parse(kHeader).as_object();
  const auto claims =
      boost::json::parse(R"({"sub":"1234567890","name":"John Doe","iat":1516239022})").as_object();
  const auto token = Sign(header, claims, "your-256-bit-secret");
  ASSERT_TRUE(token) << token.error().Message();
  EXPECT_EQ(*token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
            "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
}

// Covers another name, no alg at all and another HMAC variant; Sign must refuse each before it
// makes a token.
TEST(SignTest, RefusesAHeaderForAnotherAlgorithm) {
  for (const char* header : {R"({"alg":"none"})", R"({"typ":"JWT"})", R"({"alg":"HS512"})"}) {
    const auto token = Sign(boost::json::parse(header).as_object(), {}, kKey);
    EXPECT_FALSE(token) << header;
  }
}

// An empty key is a key like any other: it gives the same token as a direct HMAC call and verifies
// under itself, but not under "x".
TEST(SignTest, EmptyKeyStillSigns) {
  const auto token = Sign(boost::json::parse(kHeader).as_object(), {}, "");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token, SignRaw(kHeader, "{}", ""));
  EXPECT_TRUE(Verify(*token, "", kNow));
  EXPECT_FALSE(Verify(*token, "x", kNow));
}

TEST(VerifyTest, GivesTheClaimsOfAGoodToken) {
  const auto token =
      SignRaw(kHeader, Claims(R"("exp":)" + Second(60) + R"(,"name":"author")"), kKey);
  const auto claims = Verify(token, kKey, kNow);
  ASSERT_TRUE(claims) << claims.error().Message();
  EXPECT_EQ(claims->at("name"), "author");
  EXPECT_EQ(claims->at("exp"), kNowSecond + 60);
}

// One row of the table: `error` is the full message expected, with the prefixes Verify wraps
// around inner errors.
struct VerifyCase {
  std::string name;
  std::string token;
  std::string error;  // empty: the token verifies
};

// Builds the rows from one good token, which expires 60 seconds after kNow, and from tokens signed
// for a single case.
std::vector<VerifyCase> VerifyCases() {
  const std::string good = SignRaw(kHeader, Claims(R"("exp":)" + Second(60)), kKey);
  // Starts with its dot, since rfind gives the dot's place, so cases append it directly to a
  // claims segment.
  const std::string good_sig = good.substr(good.rfind('.'));
  std::string flipped = good;
  flipped.back() = flipped.back() == 'A' ? 'B' : 'A';
  // The padding alone is as long as the limit, so the token is over it whatever the encoding adds.
  std::string long_claims = R"("pad":")" + std::string(kMaxTokenSize, 'x') + R"(")";

  // Cases made by SignRaw with kKey carry a valid signature, so an error there comes from the
  // check they name. Those joined by hand test what happens without one: "claims swapped" puts
  // other claims under the signature of `good`, and "padded header" fails before its signature is
  // looked at ("e30" is "{}" encoded). In "duplicate exp" the first value is past and the second
  // is to come, so a parser that kept the last one would let the token through.
  return {
      {"no time claims", SignRaw(kHeader, R"({"name":"a"})", kKey), ""},
      {"exp next second", SignRaw(kHeader, Claims(R"("exp":)" + Second(1)), kKey), ""},
      {"exp as fraction after now", SignRaw(kHeader, Claims(R"("exp":)" + Second(0) + ".5"), kKey),
       ""},
      {"nbf and iat this second",
       SignRaw(kHeader, Claims(R"("nbf":)" + Second(0) + R"(,"iat":)" + Second(0)), kKey), ""},
      {"wrong key", SignRaw(kHeader, "{}", "other-secret"), "signature is invalid"},
      {"tampered signature", flipped, "signature is invalid"},
      {"claims swapped under a signature",
       Base64UrlEncode(kHeader) + "." + Base64UrlEncode(R"({"exp":9999999999})") + good_sig,
       "signature is invalid"},
      {"alg none", Base64UrlEncode(R"({"alg":"none"})") + "." + Base64UrlEncode("{}") + ".",
       "unexpected signing algorithm"},
      {"alg NONE signed", SignRaw(R"({"alg":"NONE"})", "{}", kKey), "unexpected signing algorithm"},
      {"alg None signed", SignRaw(R"({"alg":"None"})", "{}", kKey), "unexpected signing algorithm"},
      {"alg HS512", SignRaw(R"({"alg":"HS512","typ":"JWT"})", "{}", kKey),
       "unexpected signing algorithm"},
      {"alg RS256", SignRaw(R"({"alg":"RS256","typ":"JWT"})", "{}", kKey),
       "unexpected signing algorithm"},
      {"alg lower case", SignRaw(R"({"alg":"hs256"})", "{}", kKey), "unexpected signing algorithm"},
      {"alg not text", SignRaw(R"({"alg":256})", "{}", kKey), "unexpected signing algorithm"},
      {"missing alg", SignRaw(R"({"typ":"JWT"})", "{}", kKey), "header has no alg"},
      {"missing signature", good.substr(0, good.rfind('.') + 1), "token has no signature"},
      {"signature not base64url", good.substr(0, good.rfind('.') + 1) + "a+b/",
       "malformed signature: base64url: invalid character"},
      {"expired this second", SignRaw(kHeader, Claims(R"("exp":)" + Second(0)), kKey),
       "token is expired"},
      {"expired long ago", SignRaw(kHeader, Claims(R"("exp":)" + Second(-3600)), kKey),
       "token is expired"},
      {"exp as text", SignRaw(kHeader, Claims(R"("exp":")" + Second(60) + "\""), kKey),
       "exp claim is not a number"},
      {"future nbf", SignRaw(kHeader, Claims(R"("nbf":)" + Second(1)), kKey),
       "token is not valid yet"},
      {"nbf null", SignRaw(kHeader, Claims(R"("nbf":null)"), kKey), "nbf claim is not a number"},
      {"future iat", SignRaw(kHeader, Claims(R"("iat":)" + Second(1)), kKey),
       "token used before issued"},
      {"iat as text", SignRaw(kHeader, Claims(R"("iat":"0")"), kKey), "iat claim is not a number"},
      {"two segments", good.substr(0, good.rfind('.')), "token must have three segments"},
      {"four segments", good + ".x", "token must have three segments"},
      {"empty", "", "token must have three segments"},
      {"padded header", Base64UrlEncode(kHeader) + "==.e30" + good_sig,
       "malformed header: base64url: invalid character"},
      {"header not JSON", SignRaw("{alg:HS256}", "{}", kKey), "malformed header: invalid JSON"},
      {"header an array", SignRaw(R"(["HS256"])", "{}", kKey),
       "malformed header: not a JSON object"},
      {"claims not an object", SignRaw(kHeader, "[]", kKey), "malformed claims: not a JSON object"},
      {"claims not JSON", SignRaw(kHeader, "{", kKey), "malformed claims: invalid JSON"},
      {"duplicate alg", SignRaw(R"({"alg":"HS256","alg":"none"})", "{}", kKey),
       "malformed header: duplicate member name"},
      {"duplicate exp",
       SignRaw(kHeader, Claims(R"("exp":)" + Second(-10) + R"(,"exp":)" + Second(60)), kKey),
       "malformed claims: duplicate member name"},
      {"over-long", SignRaw(kHeader, Claims(long_claims), kKey), "token is too long"},
  };
}

TEST(VerifyTest, TableOfTokens) {
  for (const auto& c : VerifyCases()) {
    const auto claims = Verify(c.token, kKey, kNow);
    if (c.error.empty()) {
      EXPECT_TRUE(claims) << c.name << ": " << claims.error().Message();
    } else {
      // Stops the test here if a bad token verifies, since there would be no error to read on the
      // next line.
      ASSERT_FALSE(claims) << c.name;
      EXPECT_EQ(claims.error().Message(), c.error) << c.name;
    }
  }
}

// A token of exactly kMaxTokenSize characters must verify, and one with a single byte more in its
// claims must not.
TEST(VerifyTest, LengthLimitIsInclusive) {
  // Grow the claims until the token is exactly at the limit.
  std::string pad(kMaxTokenSize * 3 / 4 - 200, 'x');
  std::string token;
  // One more byte adds one or two characters to the encoded claims, so the loop could step over
  // the limit; the assertion after it makes sure it lands on it.
  while ((token = SignRaw(kHeader, Claims(R"("p":")" + pad + "\""), kKey)).size() < kMaxTokenSize) {
    pad += 'x';
  }
  // Header, signature and dots take 36 + 43 + 2 = 81 characters, which leaves 8111 for the claims:
  // just what 6083 bytes of JSON encode to.
  ASSERT_EQ(token.size(), kMaxTokenSize);
  EXPECT_TRUE(Verify(token, kKey, kNow));
  // Now 6084 bytes encode to 8112 characters, and the token is 8193 long, one past the limit.
  pad += 'x';
  EXPECT_EQ(
      Verify(SignRaw(kHeader, Claims(R"("p":")" + pad + "\""), kKey), kKey, kNow).error().Message(),
      "token is too long");
}

}  // namespace
}  // namespace jwt
