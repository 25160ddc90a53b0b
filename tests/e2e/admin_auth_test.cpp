// Signing in and out, the token check in front of /admin, the login rate
// limiter and the password change, against the real binary and database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/jwt/jwt.h"
#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"
#include "tests/e2e/tokens.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using testing_support::HttpRequest;
using testing_support::PostForm;
namespace json = boost::json;

// Keeps the names alone, so a test can demand an exact set: an attribute too many fails as surely
// as a missing one.
std::vector<std::string> AttributeNames(const SetCookie& cookie) {
  std::vector<std::string> names;
  for (const auto& [name, value] : cookie.attributes) names.push_back(name);
  return names;
}

// The server runs but nobody is signed in: token_ is filled only by the tests that need it.
class SignInTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    // The expiry checks below count with these 90 minutes, so the two have to change together.
    StartServer({{"JWT_LIFETIME", "90m"}});
  }

  // Posts without a cookie, as a browser that has not signed in.
  HttpResponse PostLogin(const Fields& fields) const {
    return PostForm(Port(), "/admin/login", fields);
  }
};

TEST_F(SignInTest, SuccessRedirectsAndSetsExactlyTheTokenCookie) {
  // The two clock readings enclose the request, so the expiry must lie between the first plus 90
  // minutes and the second plus 90 minutes. HTTP dates and token times are whole seconds, hence
  // the two seconds of slack on either side.
  const auto before = std::chrono::system_clock::now();
  const auto response = PostLogin({{"username", kUser}, {"password", kPassword}});
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  EXPECT_EQ(response.body, "");
  const auto headers = response.Headers("Set-Cookie");
  // Must stop the test when it fails, since the next line reads the first header.
  ASSERT_EQ(headers.size(), 1u);

  const SetCookie cookie = ParseSetCookie(headers[0]);
  EXPECT_EQ(cookie.name, kCookie);
  // HttpOnly on top of the others: scripts never need the token.
  EXPECT_THAT(AttributeNames(cookie),
              UnorderedElementsAre("Path", "Expires", "SameSite", "HttpOnly"));
  EXPECT_EQ(cookie.Attribute("Path"), "/");
  EXPECT_EQ(cookie.Attribute("SameSite"), "Lax");
  const auto expires = ParseHttpDate(cookie.Attribute("Expires").value_or(""));
  EXPECT_GE(expires, before + std::chrono::minutes(90) - std::chrono::seconds(2));
  EXPECT_LE(expires, after + std::chrono::minutes(90) + std::chrono::seconds(2));

  // The token names the author and expires with the cookie.
  auto claims = jwt::Verify(cookie.value, kSecret, std::chrono::system_clock::now());
  ASSERT_TRUE(claims) << claims.error().Message();
  EXPECT_EQ(claims->at("name"), kUser);
  // Cookie and token should end together: if the token lived longer, a copy of it would outlast
  // the cookie; if shorter, the browser would keep sending a dead one.
  EXPECT_NEAR(static_cast<double>(claims->at("exp").to_number<std::int64_t>()),
              static_cast<double>(std::chrono::system_clock::to_time_t(expires)), 2.0);

  // The fixture's Get sends token_ as the cookie, so this shows that the value just issued opens
  // the administration.
  token_ = cookie.value;
  EXPECT_EQ(Get("/admin").status, 200);
}

TEST_F(SignInTest, EveryRefusalShowsTheSamePageWithoutCookieOrLogLine) {
  struct Case {
    std::string name;
    Fields fields;
  };
  // A wrong password and an unknown name must give the same answer, so the page does not tell
  // which names exist. The lookup of the name minds letter case: "Author" is not "author".
  const Case cases[] = {
      {"wrong password", {{"username", kUser}, {"password", "wrong"}}},
      {"unknown user", {{"username", "nobody"}, {"password", kPassword}}},
      {"name in another case", {{"username", "Author"}, {"password", kPassword}}},
      {"empty password", {{"username", kUser}, {"password", ""}}},
      {"empty user name", {{"username", ""}, {"password", kPassword}}},
      {"nothing posted", {}},
  };
  for (const Case& c : cases) {
    const auto response = PostLogin(c.fields);
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_FALSE(response.Header("Set-Cookie")) << c.name;
    std::string username, password;
    // The conditional picks which of the two strings receives the value. A field that was not
    // posted leaves its string empty, which is also what the page shows for it.
    for (const auto& [key, value] : c.fields) (key == "username" ? username : password) = value;
    // The expected JSON is put together as text, so the values in the cases must not need
    // escaping.
    EXPECT_EQ(Bindings(response),
              json::parse(R"({"form":{"Username":")" + username + R"(","Password":")" + password +
                          R"("},"hasErrors":true})"))
        << c.name;
  }
  EXPECT_EQ(Logs(), "");
}

TEST_F(SignInTest, AnIncompleteFormIsRefusedWithoutAskingTheDatabase) {
  StatementLog log(db_);
  for (const Fields& fields :
       {Fields{{"username", kUser}}, Fields{{"password", kPassword}}, Fields{}}) {
    EXPECT_EQ(Bindings(PostLogin(fields)).at("hasErrors"), true);
  }
  // The account table is named with quotes in the server's SQL, so any statement that reads it
  // would contain this text.
  EXPECT_THAT(Texts(log.Since()), Not(HasSubstr("\"user\"")));

  // The same log sees the lookup of a complete form.
  PostLogin({{"username", kUser}, {"password", "wrong"}});
  EXPECT_THAT(Texts(log.Since()), HasSubstr("FROM \"user\" WHERE username = $1 [$1 = 'author']"));
}

TEST_F(SignInTest, TheFormIsShownToEveryoneForEveryMethodButPost) {
  // POST is left out because it is the method that signs in; the others must neither be refused
  // nor treated as an attempt, which hasErrors would show.
  for (const std::string method : {"GET", "PUT", "DELETE", "PATCH"}) {
    HttpRequest request;
    request.method = method;
    request.target = "/admin/login";
    const auto response = testing_support::Send(Port(), request);
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(Bindings(response),
              json::parse(R"({"form":{"Username":"","Password":""},"hasErrors":false})"))
        << method;
  }
  // A signed-in browser sees the form too, rather than being sent on.
  SignIn();
  const auto signed_in = Get("/admin/login");
  EXPECT_EQ(signed_in.status, 200);
  EXPECT_EQ(Bindings(signed_in).at("hasErrors"), false);
}

// Nobody is signed in when a test starts; the tests build their own cookies, so the check can be
// tried with tokens the server never issued.
class TokenCheckTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartServer();
  }

  // The target matters as well as the status, since a successful sign-in is also a 302, only to
  // /admin.
  static bool SentToLogin(const HttpResponse& response) {
    return response.status == 302 && response.Header("Location") == "/admin/login";
  }

  // Takes the whole "name=value" pair, so a test can vary the cookie's name too. An empty string
  // sends no Cookie header at all, not an empty one.
  HttpResponse WithCookie(const std::string& cookie, const std::string& target,
                          const std::string& method = "GET") const {
    HttpRequest request;
    request.method = method;
    request.target = target;
    if (!cookie.empty()) request.headers = {{"Cookie", cookie}};
    return testing_support::Send(Port(), request);
  }
};

TEST_F(TokenCheckTest, EveryAdminPathWithoutATokenIsSentToTheLoginPage) {
  struct Case {
    std::string method;
    std::string target;
  };
  // The check comes before routing: it ignores letter case, covers paths that have no page, and
  // applies to each method tried here. It goes by the beginning of the path, so /administrator is
  // covered as well, and /admin/login/ with its trailing slash is not taken for the open login
  // page.
  const Case cases[] = {
      {"GET", "/admin"},
      {"GET", "/admin/"},
      {"GET", "/admin/login/"},
      {"GET", "/ADMIN/article/add"},
      {"POST", "/Admin/Article/Add/"},
      {"GET", "/admin/tag"},
      {"GET", "/admin/user/change-password"},
      {"GET", "/admin/logout"},
      {"GET", "/administrator"},
      {"GET", "/admin/no-such-page"},
      {"HEAD", "/admin/article/edit/1"},
      {"PUT", "/admin/article/edit/1"},
      {"DELETE", "/admin/article/edit/1"},
      {"PATCH", "/admin/article/edit/1"},
      {"OPTIONS", "/admin/article/edit/1"},
      {"TRACE", "/admin/article/edit/1"},
      {"POST", "/admin/article/delete/1"},
      {"POST", "/admin/tag/delete/1"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SentToLogin(WithCookie("", c.target, c.method))) << c.method << " " << c.target;
  }
}

TEST_F(TokenCheckTest, OnlyAValidTokenUnderTheConfiguredCookieIsAccepted) {
  const json::object header{{"alg", "HS256"}, {"typ", "JWT"}};
  const std::int64_t later = e2e::NowSeconds() + 600;
  const std::string good = MakeToken(header, {{"exp", later}, {"name", kUser}}, kSecret);
  // The control: a token made by the test itself is accepted. Without it, the refusals below might
  // merely mean that MakeToken builds something the server cannot read.
  ASSERT_EQ(WithCookie(std::string(kCookie) + "=" + good, "/admin").status, 200);
  // A correctly signed token with another name, used below to join its header and claims to the
  // signature of the good one.
  const std::string other_claims =
      MakeToken(header, {{"exp", later}, {"name", "someone else"}}, kSecret);

  struct Case {
    std::string name;
    std::string cookie;
  };
  // Most cases differ from the accepted token in one point. The token that is not valid yet has
  // nbf 540 seconds ahead (600 minus 60) and exp at 600, so it is not expired. The changed claims
  // are everything before the last '.' of one token, followed by the signature of the other, from
  // its last '.' on. The last case carries the good token itself, under a name the server does not
  // look at.
  const Case cases[] = {
      {"another key", std::string(kCookie) + "=" +
                          MakeToken(header, {{"exp", later}, {"name", kUser}}, "other-key")},
      {"expired",
       std::string(kCookie) + "=" +
           MakeToken(header, {{"exp", e2e::NowSeconds() - 5}, {"name", kUser}}, kSecret)},
      {"not valid before a later time",
       std::string(kCookie) + "=" +
           MakeToken(header, {{"exp", later}, {"nbf", later - 60}, {"name", kUser}}, kSecret)},
      {"alg none",
       std::string(kCookie) + "=" +
           MakeToken({{"alg", "none"}, {"typ", "JWT"}}, {{"exp", later}, {"name", kUser}}, "")},
      {"alg none with the key's signature",
       std::string(kCookie) + "=" +
           MakeToken({{"alg", "none"}, {"typ", "JWT"}}, {{"exp", later}, {"name", kUser}},
                     kSecret)},
      {"claims changed after signing", std::string(kCookie) + "=" +
                                           other_claims.substr(0, other_claims.rfind('.')) +
                                           good.substr(good.rfind('.'))},
      {"no exp", std::string(kCookie) + "=" + MakeToken(header, {{"name", kUser}}, kSecret)},
      {"exp not a whole number",
       std::string(kCookie) + "=" +
           MakeToken(header, {{"exp", static_cast<double>(later) + 0.5}, {"name", kUser}},
                     kSecret)},
      {"garbage", std::string(kCookie) + "=not.a.token"},
      {"empty value", std::string(kCookie) + "="},
      {"other cookie name", "session=" + good},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SentToLogin(WithCookie(c.cookie, "/admin"))) << c.name;
  }
  EXPECT_EQ(Logs(), "") << "refused tokens are not logged";
}

TEST_F(TokenCheckTest, APathThatOnlyBeginsWithAdminIsGuardedAndThenNotFound) {
  SignIn();
  // With a valid token the request passes the check and reaches routing, which knows no such page.
  // Without one, as the test above shows, the same path is redirected and does not reveal that.
  const auto response = Get("/administrator");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(Bindings(response).at("code"), 404);
  EXPECT_EQ(Get("/ADMIN/Tag/").status, 200) << "routes ignore letter case and a trailing slash";
}

// No SetUp of its own: each test starts the server itself, with the limit and the window it needs.
class RateLimiterTest : public AdminTest {};

// A missing header gives -1, which fails the comparisons below, as they expect zero or more.
std::int64_t IntHeader(const HttpResponse& response, std::string_view name) {
  const auto value = response.Header(name);
  return value ? std::stoll(*value) : -1;
}

TEST_F(RateLimiterTest, TheFourthRequestInTheWindowIsRefusedWhateverItsMethod) {
  // A window of one minute is meant to hold the whole test, so the counter does not start again
  // between requests.
  StartServer({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "3"}, {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"}});
  // The elements of a braced list are evaluated from left to right, so served[i] is the answer to
  // request i + 1. A page view, a failed attempt and a successful one are mixed to show that all
  // three count.
  const HttpResponse served[] = {
      testing_support::Get(Port(), "/admin/login"),
      PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", "wrong"}}),
      PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", kPassword}}),
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(served[i].status, 429) << i;
    EXPECT_EQ(IntHeader(served[i], "X-RateLimit-Limit"), 3) << i;
    // Counts down 2, 1, 0: the header already includes the request it answers, and 0 still means
    // that this request was served.
    EXPECT_EQ(IntHeader(served[i], "X-RateLimit-Remaining"), 2 - i) << i;
    EXPECT_GE(IntHeader(served[i], "X-RateLimit-Reset"), 0) << i;
    EXPECT_LE(IntHeader(served[i], "X-RateLimit-Reset"), 60) << i;
  }
  EXPECT_EQ(served[2].status, 302) << "the third request still signs in";

  // The right password, so nothing but the limiter can be the cause of the refusal.
  const auto refused =
      PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", kPassword}});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, "Too Many Requests");
  EXPECT_FALSE(refused.Header("Set-Cookie")) << "the sign-in handler did not run";
  EXPECT_GE(IntHeader(refused, "Retry-After"), 1);
  EXPECT_LE(IntHeader(refused, "Retry-After"), 60);
  // Showing the form is refused too, although it checks no password.
  EXPECT_EQ(testing_support::Get(Port(), "/admin/login").status, 429);

  // Other administration pages do not count.
  token_ = ParseSetCookie(served[2].Header("Set-Cookie").value_or("")).value;
  EXPECT_EQ(Get("/admin").status, 200);
}

TEST_F(RateLimiterTest, ANewWindowServesAgain) {
  StartServer({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "3"}, {"LOGIN_RATE_LIMITER_EXPIRATION", "2s"}});
  for (int i = 0; i < 3; ++i) testing_support::Get(Port(), "/admin/login");
  const auto refused = testing_support::Get(Port(), "/admin/login");
  ASSERT_EQ(refused.status, 429);
  // The window ends by the server's own clock: ask until it has. Refusals
  // count in the old window only, so the first request served opens a new one.
  HttpResponse again = refused;
  logger::test_support::WaitUntil(
      [&] {
        again = testing_support::Get(Port(), "/admin/login");
        return again.status != 429;
      },
      std::chrono::seconds(IntHeader(refused, "Retry-After") + 5));
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(IntHeader(again, "X-RateLimit-Remaining"), 2);
}

// Every place that checks a password takes the sign-in limits, each with its
// own counter: the old password of a password change, and the metrics page's
// basic authentication.
TEST_F(RateLimiterTest, PasswordChangesAndMetricsAreLimitedEachOnItsOwn) {
  StartServer({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "3"}, {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"}});
  SignIn();  // one of the sign-in page's three
  const std::string hash = db_.Scalar("SELECT password FROM \"user\" WHERE username = 'author'");
  constexpr const char* kChange = "/admin/user/change-password";
  const Fields guess = {{"old_password", "guess"}, {"new_password", "next secret"}};
  for (int i = 0; i < 3; ++i) {
    const auto response = Post(kChange, guess);
    EXPECT_EQ(response.status, 200) << i;
    EXPECT_EQ(IntHeader(response, "X-RateLimit-Remaining"), 2 - i) << i;
  }
  const auto change_refused =
      Post(kChange, {{"old_password", kPassword}, {"new_password", "next secret"}});
  EXPECT_EQ(change_refused.status, 429);
  EXPECT_EQ(change_refused.body, "Too Many Requests");
  EXPECT_GE(IntHeader(change_refused, "Retry-After"), 1);
  EXPECT_EQ(db_.Scalar("SELECT password FROM \"user\" WHERE username = 'author'"), hash)
      << "the handler did not run";

  const auto metrics = [this](const char* credentials) {
    return testing_support::Get(Port(), "/metrics",
                                {{"Authorization", std::string("Basic ") + credentials}});
  };
  constexpr const char* kWrong = "bWV0cmljczp3cm9uZw==";              // metrics:wrong
  constexpr const char* kRight = "bWV0cmljczptZXRyaWNzLXNlY3JldA==";  // metrics:metrics-secret
  // The page polls itself with the right credentials: that never counts.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(metrics(kRight).status, 200) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(metrics(kWrong).status, 401) << i;
  const auto metrics_refused = metrics(kRight);
  EXPECT_EQ(metrics_refused.status, 429);
  EXPECT_EQ(metrics_refused.body, "Too Many Requests");

  // The sign-in page's own count was not touched by either.
  const auto login = testing_support::Get(Port(), "/admin/login");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(IntHeader(login, "X-RateLimit-Remaining"), 1);
  EXPECT_EQ(Get("/admin").status, 200) << "other administration pages are not limited";
}

// Counting failures only: reading the page and signing in never lock the
// author out; refused passwords do, and the refusal is the site's own page
// that says when to try again.
TEST_F(RateLimiterTest, CountingFailuresLocksOutGuessesOnlyAndSaysWhenToComeBack) {
  StartServer({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "3"},
               {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"},
               {"LOGIN_RATE_LIMITER_COUNTS", "failures"}});
  const Fields right = {{"username", kUser}, {"password", kPassword}};
  const Fields wrong = {{"username", kUser}, {"password", "wrong"}};
  for (int i = 0; i < 8; ++i) {
    const auto page = testing_support::Get(Port(), "/admin/login");
    ASSERT_EQ(page.status, 200) << i;
    EXPECT_EQ(IntHeader(page, "X-RateLimit-Remaining"), 3) << i;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PostForm(Port(), "/admin/login", right).status, 302) << i;
  }
  for (int i = 0; i < 3; ++i) {
    const auto refused = PostForm(Port(), "/admin/login", wrong);
    EXPECT_EQ(refused.status, 200) << i;
    EXPECT_EQ(IntHeader(refused, "X-RateLimit-Remaining"), 2 - i) << i;
  }

  for (const bool submit : {true, false}) {
    SCOPED_TRACE(submit ? "the right password" : "the page");
    const auto locked = submit ? PostForm(Port(), "/admin/login", right)
                               : testing_support::Get(Port(), "/admin/login");
    EXPECT_EQ(locked.status, 429);
    EXPECT_FALSE(locked.Header("Set-Cookie")) << "the sign-in handler did not run";
    const std::int64_t retry_after = IntHeader(locked, "Retry-After");
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 60);
    const auto bindings = Bindings(locked);
    EXPECT_EQ(bindings.at("code"), 429);
    EXPECT_EQ(bindings.at("pageTitle"), "Слишком много попыток входа");
    const std::string text(bindings.at("text").as_string());
    EXPECT_THAT(text, ::testing::StartsWith("С вашего адреса было слишком много неудачных попыток "
                                            "входа. Попробуйте снова через "));
    EXPECT_THAT(text, ::testing::MatchesRegex(".* [0-9]+ (секунду|секунды|секунд)"));
  }
}

TEST_F(RateLimiterTest, CountingFailuresRefusesWithAPageInTheSiteTheme) {
  StartServer({{"LOGIN_RATE_LIMITER_MAX_REQUESTS", "1"},
               {"LOGIN_RATE_LIMITER_EXPIRATION", "1m"},
               {"LOGIN_RATE_LIMITER_COUNTS", "failures"}},
              true);
  ASSERT_EQ(PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", "wrong"}}).status,
            200);
  const auto locked = testing_support::Get(Port(), "/admin/login");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(locked.body, HasSubstr("<h1 class=\"error-page__title\">Слишком много попыток "
                                     "входа</h1>"));
  EXPECT_THAT(locked.body, HasSubstr("Попробуйте снова через "));
  EXPECT_THAT(locked.body, HasSubstr("<a class=\"button\" href=\"/\">На главную</a>"));
}

class SignOutTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartServer();
    SignIn();
  }
};

TEST_F(SignOutTest, EveryMethodClearsTheCookieAndRedirectsToTheLoginPage) {
  const json::object header{{"alg", "HS256"}, {"typ", "JWT"}};
  // Raised by one second for each round. The signature depends on nothing but key and content, so
  // equal claims would give the same token again, and that one is already revoked.
  std::int64_t exp = e2e::NowSeconds() + 600;
  for (const std::string method : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    // A token of its own for each: sign-out revokes the one it came with.
    token_ = MakeToken(header, {{"exp", ++exp}, {"name", kUser}}, kSecret);
    const auto now = std::chrono::system_clock::now();
    const auto response = Send(method, "/admin/logout");
    EXPECT_EQ(response.status, 302) << method;
    EXPECT_EQ(response.Header("Location"), "/admin/login") << method;
    const auto headers = response.Headers("Set-Cookie");
    // Must stop the test when it fails, since the next line reads the first header.
    ASSERT_EQ(headers.size(), 1u) << method;
    const SetCookie cookie = ParseSetCookie(headers[0]);
    EXPECT_EQ(cookie.name, kCookie) << method;
    // A cookie is removed by setting it again with an expiry in the past. Browsers match the old
    // one by name and path, so both must be the same as at sign-in.
    EXPECT_EQ(cookie.value, "") << method;
    EXPECT_THAT(AttributeNames(cookie),
                UnorderedElementsAre("Path", "Expires", "SameSite", "HttpOnly"))
        << method;
    EXPECT_EQ(cookie.Attribute("Path"), "/") << method;
    EXPECT_EQ(cookie.Attribute("SameSite"), "Lax") << method;
    EXPECT_LT(ParseHttpDate(cookie.Attribute("Expires").value_or("")), now) << method;
  }
}

TEST_F(SignOutTest, ACopiedTokenIsRefusedAfterSignOut) {
  // Kept aside to play the part of a copy that outlives the browser's cookie.
  const std::string copied = token_;
  StatementLog log(db_);
  EXPECT_EQ(Get("/admin").status, 200);
  EXPECT_THAT(Texts(log.Since()), Not(HasSubstr("token_revocation")))
      << "checking a token costs no statement";

  EXPECT_EQ(Get("/admin/logout").status, 302);
  const auto sent = log.Since();
  // A single statement stores the revocation and announces it through pg_notify, so neither can
  // happen without the other.
  ASSERT_EQ(sent.size(), 1u) << Texts(sent);
  EXPECT_THAT(sent[0].text, HasSubstr("INSERT INTO token_revocation"));
  EXPECT_THAT(sent[0].text, HasSubstr("pg_notify"));

  token_ = copied;
  const auto refused = Get("/admin");
  EXPECT_EQ(refused.status, 302);
  EXPECT_EQ(refused.Header("Location"), "/admin/login");
  // The token check answers before the sign-out handler is reached, so no cookie is cleared.
  EXPECT_EQ(Get("/admin/logout").Header("Set-Cookie"), std::nullopt)
      << "a revoked token cannot even sign out again";

  // Signing in again right away gives a token that works.
  SignIn();
  // If two sign-ins close together gave the same token, the second would be refused as revoked.
  EXPECT_NE(token_, copied);
  EXPECT_EQ(Get("/admin").status, 200);
}

// std::string(n, c) repeats a single byte, but a Cyrillic letter takes two in UTF-8: Repeat("ж",
// 36) is 36 letters and 72 bytes.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each test starts signed in and with the stored hash noted in hash_. The hash is salted, so
// comparing it tells whether the password was written at all, even if the new one equals the old.
class ChangePasswordTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartServer();
    SignIn();
    hash_ = StoredHash();
  }

  std::string StoredHash() {
    return db_.Scalar("SELECT password FROM \"user\" WHERE username = 'author'");
  }
  // 302 means the password was accepted, 200 that the form came back. It leaves token_ alone, so a
  // test can try passwords without losing its session.
  int SignInWith(const std::string& password) const {
    return PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", password}}).status;
  }

  static constexpr const char* kPath = "/admin/user/change-password";
  std::string hash_;
};

TEST_F(ChangePasswordTest, ThePageStartsEmpty) {
  const auto response = Get(kPath);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(Bindings(response),
            json::parse(R"({"errors":{},"form":{"OldPassword":"","NewPassword":""},
      "section":"change_password","title":"Изменение пароля"})"));
}

TEST_F(ChangePasswordTest, RefusedChangesShowTheMessagesAndChangeNothing) {
  struct Case {
    std::string name;
    Fields fields;
    std::string errors;
    // The old password as the page shows it again, when not as posted.
    std::optional<std::string> old_shown = std::nullopt;
  };
  const Case cases[] = {
      {"wrong old password",
       {{"old_password", "not it"}, {"new_password", "next one"}},
       R"({"ChangePasswordForm.OldPassword":"Неверный старый пароль"})"},
      {"empty fields",
       {{"old_password", ""}, {"new_password", ""}},
       R"({"ChangePasswordForm.NewPassword":"Поле «Новый пароль» обязательно для заполнения",
           "ChangePasswordForm.OldPassword":"Поле «Текущий пароль» обязательно для заполнения"})"},
      {"empty new password",
       {{"old_password", kPassword}, {"new_password", ""}},
       R"({"ChangePasswordForm.NewPassword":"Поле «Новый пароль» обязательно для заполнения"})"},
      {"seven characters",
       {{"old_password", kPassword}, {"new_password", "seven c"}},
       R"({"ChangePasswordForm.NewPassword":"Новый пароль должен содержать минимум 8 символов"})"},
      {"seven Cyrillic letters, fourteen bytes",
       {{"old_password", kPassword}, {"new_password", "семьбук"}},
       R"({"ChangePasswordForm.NewPassword":"Новый пароль должен содержать минимум 8 символов"})"},
      {"73 bytes, too long to hash",
       {{"old_password", kPassword}, {"new_password", std::string(73, 'x')}},
       R"({"ChangePasswordForm.NewPassword":"Новый пароль должен занимать максимум 72 байта — это примерно 36 букв кириллицей"})"},
      {"37 Cyrillic letters, 74 bytes, with a wrong old password",
       {{"old_password", "not it"}, {"new_password", Repeat("ж", 37)}},
       R"({"ChangePasswordForm.NewPassword":"Новый пароль должен занимать максимум 72 байта — это примерно 36 букв кириллицей"})"},
      {"NUL in the new password",
       {{"old_password", kPassword}, {"new_password", std::string("long enough\0", 12)}},
       R"({"ChangePasswordForm.NewPassword":"Поле «Новый пароль» содержит недопустимые символы"})"},
      {"invalid UTF-8 in the old password",
       {{"old_password", "\xFF" + std::string(kPassword)}, {"new_password", "next one"}},
       R"({"ChangePasswordForm.OldPassword":"Поле «Текущий пароль» содержит недопустимые символы"})",
       "\uFFFD" + std::string(kPassword)},
  };
  for (const Case& c : cases) {
    const auto response = Post(kPath, c.fields);
    EXPECT_EQ(response.status, 200) << c.name;
    const auto bindings = Bindings(response);
    EXPECT_EQ(bindings.at("errors"), json::parse(c.errors)) << c.name;
    EXPECT_EQ(bindings.at("form").at("OldPassword"),
              json::value(c.old_shown.value_or(c.fields[0].second)))
        << c.name;
    EXPECT_EQ(bindings.at("form").at("NewPassword"), json::value(c.fields[1].second)) << c.name;
    EXPECT_EQ(StoredHash(), hash_) << c.name;
  }
  EXPECT_EQ(Logs(), "");
}

TEST_F(ChangePasswordTest, SuccessEndsEveryOlderSessionButKeepsThisBrowserSignedIn) {
  const std::string this_browser = token_;
  // SignIn replaces token_, so the change below is posted with the token of this second sign-in.
  SignIn();
  const std::string other_browser = token_;
  // Opened after both sign-ins, whose own account lookups would otherwise be counted.
  StatementLog log(db_);
  const auto response = Post(kPath, {{"old_password", kPassword}, {"new_password", "new secret"}});
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.Header("Location"), "/admin");
  EXPECT_THAT(StoredHash(), ::testing::StartsWith("$2a$10$"));
  EXPECT_NE(StoredHash(), hash_);
  // The lookup and the update as before, then the revocation.
  const auto sent = log.Since();
  // Must stop the test when it fails, since the lines below read all three statements.
  ASSERT_EQ(sent.size(), 3u) << Texts(sent);
  EXPECT_THAT(sent[0].text, HasSubstr("FROM \"user\" WHERE username = $1"));
  EXPECT_THAT(sent[1].text, HasSubstr("UPDATE \"user\" SET password"));
  EXPECT_THAT(sent[2].text, HasSubstr("INSERT INTO token_revocation"));

  for (const std::string& older : {this_browser, other_browser}) {
    token_ = older;
    // Both tokens are refused, including the one the change was posted with.
    EXPECT_EQ(Get("/admin").Header("Location"), "/admin/login");
  }
  // Since the request's own token is revoked as well, the answer has to bring a new one, or the
  // user would be sent to the login page right after the change.
  const auto renewed = response.Header("Set-Cookie");
  ASSERT_TRUE(renewed) << "the browser that changed it stays signed in";
  token_ = ParseSetCookie(*renewed).value;
  EXPECT_EQ(Get("/admin").status, 200);

  // Only the new password signs in, at once, and its token works.
  EXPECT_EQ(SignInWith(kPassword), 200);
  const auto signed_in =
      PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", "new secret"}});
  ASSERT_EQ(signed_in.status, 302);
  token_ = ParseSetCookie(signed_in.Header("Set-Cookie").value_or("")).value;
  EXPECT_EQ(Get("/admin").status, 200);

  // The same password again is hashed afresh.
  const std::string before = StoredHash();
  const auto again = Post(kPath, {{"old_password", "new secret"}, {"new_password", "new secret"}});
  EXPECT_EQ(again.status, 302);
  EXPECT_NE(StoredHash(), before);
}

TEST_F(ChangePasswordTest, TheShortestAndLongestNewPasswordsAreStored) {
  // 8 characters; 36 Cyrillic letters, 72 bytes: all that bcrypt reads.
  const std::string passwords[] = {"8 chars!", Repeat("ж", 36)};
  // Follows the loop: each round has to give the password that the round before it stored.
  std::string old_password = kPassword;
  for (const std::string& password : passwords) {
    const std::string before = StoredHash();
    const auto response = Post(kPath, {{"old_password", old_password}, {"new_password", password}});
    ASSERT_EQ(response.status, 302) << password;
    EXPECT_NE(StoredHash(), before) << password;
    // A change ends the session it was made in, so the next round needs the cookie from this
    // answer.
    token_ = ParseSetCookie(response.Header("Set-Cookie").value_or("")).value;
    old_password = password;
  }
  // The full 72 bytes sign in. Together with the refused 7 characters and 73 bytes above, this
  // pins both limits from either side.
  EXPECT_EQ(SignInWith(Repeat("ж", 36)), 302);
  EXPECT_EQ(Logs(), "");
}

}  // namespace
}  // namespace admin_e2e
