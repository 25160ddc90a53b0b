// Forged and broken authentication tokens against the real binary: every one
// is sent to the sign-in page and changes nothing, while the one good token
// shows that the same requests would have added an article.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/tokens.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using e2e::Base64Url;
using e2e::SignHs256;

// SetUp hands this same value to the server, so a case signed with it carries a correct MAC and
// has to be refused for its header, claims or shape instead.
constexpr const char* kKey = "token-test-secret";
constexpr const char* kCookie = "velmora_token";
constexpr const char* kHs256 = R"({"alg":"HS256","typ":"JWT"})";

// Pastes `extra` in verbatim before the closing brace, so it must be empty or whole members led by
// a comma: `,"nbf":5` gives {"exp":...,"name":"author","nbf":5}. The expiry lies an hour ahead, so
// a case built on these claims isn't refused for age.
std::string Claims(const std::string& extra = "") {
  return R"({"exp":)" + std::to_string(e2e::NowSeconds() + 3600) + R"(,"name":"author")" + extra +
         "}";
}

// "<header>.<claims>." followed by an HMAC with another digest.
std::string SignWith(std::string_view digest, std::string_view header, std::string_view claims) {
  // The MAC covers the two encoded segments and the dot between them, not the raw JSON, as in any
  // JWS. With another input the HS384 and HS512 cases would also have a bad signature and no
  // longer test the algorithm alone.
  const std::string input = Base64Url(header) + "." + Base64Url(claims);
  return input + "." + Base64Url(e2e::Hmac(digest, kKey, input));
}

// Keeps the dot after the claims, so the token still has three segments, the last one empty.
std::string Unsigned(std::string_view header, std::string_view claims) {
  return Base64Url(header) + "." + Base64Url(claims) + ".";
}

// Swaps in 'A', or 'B' where 'A' already stands, so the result differs from the input, which must
// not be empty. A 32-byte HMAC encodes to 43 characters, the last holding four signature bits and
// two spare zero bits. Going from 'A' to 'B' alters just a spare bit, so refusal then depends on
// strict decoding.
std::string FlipLastCharacter(std::string token) {
  token.back() = token.back() == 'A' ? 'B' : 'A';
  return token;
}

struct Forgery {
  const char* name;
  std::string cookie;  // the whole Cookie header; empty sends none
};

// Derives the cases from one set of valid claims and one good token, each spoiled in its own way.
// Where the defect is in the header or claims, the token is mostly signed with the real key, so
// the signature check can't hide a missing check further on.
std::vector<Forgery> Forgeries() {
  // The times in the cases are offsets from this reading. "expires this second" uses it unchanged:
  // when the server sees the token its clock has reached or passed `exp`, so a token must count as
  // expired at the very second it names.
  const long long now = e2e::NowSeconds();
  const std::string claims = Claims();
  const std::string good = SignHs256(kHs256, claims, kKey);
  // Cuts before the last dot, so "h.c.s" becomes "h.c". "two segments" uses that as it is, while
  // "empty signature" puts the dot back.
  const std::string good_prefix = good.substr(0, good.rfind('.'));
  // Valid, unexpired claims that differ from the good ones in the name. Joined to the good token's
  // signature, they are refused only if the MAC is really computed over the claims received.
  const std::string other_claims = R"({"exp":)" + std::to_string(now + 3600) + R"(,"name":"eve"})";
  // An empty token still yields "velmora_token=", a header with an empty value. That differs from
  // the "no cookie" case, whose empty string sends no header.
  const auto cookie = [](const std::string& token) { return std::string(kCookie) + "=" + token; };
  return {
      {"alg none, no signature", cookie(Unsigned(R"({"alg":"none","typ":"JWT"})", claims))},
      {"alg None, no signature", cookie(Unsigned(R"({"alg":"None","typ":"JWT"})", claims))},
      {"alg NONE, no signature", cookie(Unsigned(R"({"alg":"NONE","typ":"JWT"})", claims))},
      {"alg nOnE, no signature", cookie(Unsigned(R"({"alg":"nOnE"})", claims))},
      {"alg none, signed with the key", cookie(SignHs256(R"({"alg":"none"})", claims, kKey))},
      {"no alg, signed with the key", cookie(SignHs256(R"({"typ":"JWT"})", claims, kKey))},
      {"alg hs256 in lower case", cookie(SignHs256(R"({"alg":"hs256"})", claims, kKey))},
      {"alg HS512", cookie(SignWith("sha512", R"({"alg":"HS512","typ":"JWT"})", claims))},
      {"alg HS384", cookie(SignWith("sha384", R"({"alg":"HS384","typ":"JWT"})", claims))},
      {"alg RS256 with the key as HMAC secret",
       cookie(SignHs256(R"({"alg":"RS256","typ":"JWT"})", claims, kKey))},
      {"alg as a list", cookie(SignHs256(R"({"alg":["HS256"]})", claims, kKey))},
      {"empty signature", cookie(good_prefix + ".")},
      {"two segments", cookie(good_prefix)},
      {"wrong key", cookie(SignHs256(kHs256, claims, "not-the-key"))},
      {"empty key", cookie(SignHs256(kHs256, claims, ""))},
      {"signature of other claims",
       cookie(Base64Url(kHs256) + "." + Base64Url(other_claims) + good.substr(good.rfind('.')))},
      {"one character of the signature changed", cookie(FlipLastCharacter(good))},
      {"signature with bytes appended", cookie(good + "AAAA")},
      {"signature with padding", cookie(good + "=")},
      {"over-long signature", cookie(good + std::string(6000, 'A'))},
      {"over-long claims, wrong key",
       cookie(SignHs256(kHs256, Claims(R"(,"pad":")" + std::string(5000, 'x') + "\""), "other"))},
      {"expired", cookie(SignHs256(kHs256, R"({"exp":)" + std::to_string(now - 60) + "}", kKey))},
      {"expires this second",
       cookie(SignHs256(kHs256, R"({"exp":)" + std::to_string(now) + "}", kKey))},
      {"exp as text", cookie(SignHs256(kHs256, R"({"exp":"99999999999"})", kKey))},
      {"not valid before an hour from now",
       cookie(SignHs256(kHs256, Claims(R"(,"nbf":)" + std::to_string(now + 3600)), kKey))},
      {"issued an hour from now",
       cookie(SignHs256(kHs256, Claims(R"(,"iat":)" + std::to_string(now + 3600)), kKey))},
      {"duplicate alg, none last",
       cookie(SignHs256(R"({"alg":"HS256","alg":"none"})", claims, kKey))},
      {"duplicate alg, none first, unsigned",
       cookie(Unsigned(R"({"alg":"none","alg":"HS256"})", claims))},
      {"duplicate exp, expired one first",
       cookie(SignHs256(kHs256,
                        R"({"exp":)" + std::to_string(now - 60) + R"(,"exp":)" +
                            std::to_string(now + 3600) + "}",
                        kKey))},
      {"header not JSON", cookie(SignHs256("alg=HS256", claims, kKey))},
      {"claims not JSON", cookie(SignHs256(kHs256, "exp=9999999999", kKey))},
      {"claims a list", cookie(SignHs256(kHs256, "[1,2,3]", kKey))},
      {"header segment not base64url", cookie("!!!." + good.substr(good.find('.') + 1))},
      {"extra segment", cookie(good + "." + Base64Url("more"))},
      {"five segments", cookie(good + ".." + Base64Url("x"))},
      {"empty cookie", cookie("")},
      {"good token under another cookie name", "velmora_tokens=" + good},
      {"no cookie", ""},
  };
}

// Gives a test a reset database and a server of its own, set up with the key and cookie name that
// the tokens here are made with.
class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test compares absolute article counts, 0 and then 1, so it depends on starting from an
    // empty table.
    db_.Reset();
    DeploymentOptions options;
    options.settings = DefaultSettings(FreePort());
    options.settings["JWT_SECRET_KEY"] = kKey;
    options.settings["JWT_COOKIE"] = kCookie;
    server_ = std::make_unique<VelmoraServer>(options);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no request goes to a server
    // that did not start; its stderr becomes the failure message.
    ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
  }

  HttpResponse GetAdd(const std::string& path, const std::string& cookie) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return Get(server_->Port(), path, headers);
  }

  // Forged and genuine attempts send the same complete form apart from `url`, so a forged one
  // can't be turned away for a missing field.
  HttpResponse PostAdd(const std::string& path, const std::string& cookie, const std::string& url) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    return PostForm(server_->Port(), path,
                    {{"title", "Forged"},
                     {"url", url},
                     {"image", "https://blog.example/cover.png"},
                     {"text", "written without signing in"},
                     {"publish_time", "2024-05-01"},
                     {"is_active", "true"}},
                    headers);
  }

  int ArticleCount() { return std::stoi(db_.Scalar("SELECT count(*) FROM article")); }

  // Declared before the server, hence destroyed after it.
  TestDatabase db_;
  std::unique_ptr<VelmoraServer> server_;
};

TEST_F(TokenTest, ForgedTokensAreSentToSignInAndChangeNothing) {
  const auto forgeries = Forgeries();
  // A loop over an empty list would pass without testing anything.
  ASSERT_GE(forgeries.size(), 15u);
  int n = 0;
  for (const Forgery& forgery : forgeries) {
    SCOPED_TRACE(forgery.name);
    // The second spelling changes the letter case and adds a slash, so the token check has to hold
    // however the route is written.
    for (const std::string path : {"/admin/article/add", "/ADMIN/Article/Add/"}) {
      const HttpResponse get = GetAdd(path, forgery.cookie);
      EXPECT_EQ(get.status, 302) << path;
      EXPECT_EQ(get.Header("Location"), "/admin/login") << path;
      // The counter runs across cases and paths: the first forgery posts "forged-1" and
      // "forged-2", the next "forged-3" and "forged-4".
      const HttpResponse post = PostAdd(path, forgery.cookie, "forged-" + std::to_string(++n));
      EXPECT_EQ(post.status, 302) << path;
      EXPECT_EQ(post.Header("Location"), "/admin/login") << path;
    }
  }
  // Must run before the genuine post below, which adds a row.
  EXPECT_EQ(ArticleCount(), 0);

  // The same requests with the good token do reach the page and add.
  const std::string good = std::string(kCookie) + "=" + SignHs256(kHs256, Claims(), kKey);
  EXPECT_EQ(GetAdd("/admin/article/add", good).status, 200);
  const HttpResponse added = PostAdd("/admin/article/add", good, "genuine");
  EXPECT_EQ(added.status, 302) << added.body;
  // Refusal and success both answer 302, so the target tells them apart: "/admin" here,
  // "/admin/login" above.
  EXPECT_EQ(added.Header("Location"), "/admin");
  EXPECT_EQ(ArticleCount(), 1);
}

}  // namespace
