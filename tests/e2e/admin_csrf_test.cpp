// Forged administration requests against the real binary: a page of another
// origin (another port of the same host, a sibling host) that makes the
// author's browser post a form is refused before anything runs, while the
// site's own pages and clients that send neither Origin nor Sec-Fetch-Site
// work as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing_support::HttpRequest;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Only `url` varies between calls, so each post can carry its own value and the other fields stay
// the same in refused and accepted posts alike.
Fields ArticleForm(const std::string& url) {
  return {{"title", "Статья"},      {"image", "/images/cover.svg"}, {"url", url},
          {"text", "<p>Текст</p>"}, {"preview_text", ""},           {"meta_keywords", ""},
          {"meta_description", ""}, {"is_active", "true"},          {"publish_time", "2024-05-06"}};
}

// Encodes keys and values separately before joining them, so a `&` or `=` inside a value cannot
// split a field. The separator is added only once the body has content, so there is no leading
// `&`, and an empty field list gives an empty body.
std::string FormBody(const Fields& fields) {
  std::string body;
  for (const auto& [key, value] : fields) {
    if (!body.empty()) body += '&';
    body += testing_support::UrlEncode(key) + "=" + testing_support::UrlEncode(value);
  }
  return body;
}

class CsrfTest : public AdminTest {
 protected:
  // Call this before `PostAs`, `Self` or `ExpectRefused`, which need the running server's port.
  // The server must be up before the sign-in can reach it.
  void Start(const std::map<std::string, std::string>& settings = {}) {
    StartServer(settings);
    SignIn();
  }

  // A signed-in form post with the headers a browser would add.
  HttpResponse PostAs(const std::string& target, const Fields& fields, const Headers& extra) const {
    HttpRequest request;
    request.method = "POST";
    request.target = target;
    // The assignment replaces the whole header list, so it has to come before the headers appended
    // below.
    request.headers = CookieHeader();
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& header : extra) request.headers.push_back(header);
    request.body = FormBody(fields);
    return testing_support::Send(Port(), request);
  }

  // An Origin value is scheme, host and port with no trailing slash or path, so none is added
  // here.
  std::string Self() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  // Counts rows straight from the database, so the result does not depend on what the server
  // answers.
  int Articles() { return std::stoi(db_.Scalar("SELECT count(*) FROM article")); }

  // Every warning the server logged that names `target`, once there is one
  // (records reach standard output on the logging thread) or after 5 s.
  std::vector<std::string> RefusalsOf(const std::string& target) const {
    std::vector<std::string> found;
    logger::test_support::WaitUntil(
        [&] {
          found.clear();
          for (const std::string& message : LoggedMessages("WARN")) {
            if (message.find(" " + target + " ") != std::string::npos) found.push_back(message);
          }
          return !found.empty();
        },
        std::chrono::seconds(5));
    return found;
  }

  // Posts a new article as told and checks that it is refused: 403, nothing
  // stored, no statement sent, one warning naming the request and `reason`.
  void ExpectRefused(const std::string& name, const std::string& target, const Headers& headers,
                     const std::string& reason) {
    // Opened before the post, so that it is in place when the request arrives.
    StatementLog log(db_);
    const auto response =
        PostAs(target, ArticleForm("forged-" + std::to_string(Articles())), headers);
    EXPECT_EQ(response.status, 403) << name << ": " << response.body;
    // Expects zero rows, not an unchanged count, so the article table must be empty when this
    // helper is called.
    EXPECT_EQ(Articles(), 0) << name;
    EXPECT_THAT(Texts(log.Since()), IsEmpty()) << name;
    const auto warnings = RefusalsOf(target);
    // Asserts because the next check indexes `warnings[0]`. Warnings stay in the log for the whole
    // test, so each call within a test needs a target spelled differently from the earlier ones.
    ASSERT_EQ(warnings.size(), 1u) << name << "\n" << Logs();
    EXPECT_THAT(warnings[0], HasSubstr("POST " + target + " from another origin: " + reason))
        << name;
  }
};

TEST_F(CsrfTest, PostsFromAnotherOriginAreRefusedBeforeAnythingRuns) {
  Start();
  // Only the text of the header matters, so nothing has to listen on this port.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(Port() + 1);
  // The targets name the same page with different letter case, trailing slash or percent-encoding
  // (`%61` is `a`). This shows that the refusal covers every spelling listed, and it keeps each
  // case's warning distinct for `RefusalsOf`.
  const struct {
    std::string name;
    std::string target;
    Headers headers;
    std::string reason;
  } cases[] = {
      {"another port of the same host",
       "/admin/article/add",
       {{"Origin", other_port}},
       "Origin " + other_port},
      {"the same port under another name",
       "/admin/article/add/",
       {{"Origin", "http://localhost:" + std::to_string(Port())}},
       "Origin http://localhost:" + std::to_string(Port())},
      {"a sibling subdomain",
       "/ADMIN/Article/Add",
       {{"Host", "blog.example.test"}, {"Origin", "http://evil.example.test"}},
       "Origin http://evil.example.test"},
      {"an opaque origin", "/Admin/article/ADD/", {{"Origin", "null"}}, "Origin null"},
      {"a cross-site fetch without Origin",
       "/admin/Article/add",
       {{"Sec-Fetch-Site", "cross-site"}},
       "Sec-Fetch-Site cross-site"},
      {"a same-site fetch without Origin",
       "/%61dmin/article/add",
       {{"Sec-Fetch-Site", "same-site"}},
       "Sec-Fetch-Site same-site"},
  };
  // A failed assertion inside the helper returns only from the helper, so the remaining cases
  // still run.
  for (const auto& c : cases) ExpectRefused(c.name, c.target, c.headers, c.reason);
}

TEST_F(CsrfTest, TheSitesOwnPagesAndHeaderlessClientsStillPost) {
  Start();
  const struct {
    std::string name;
    Headers headers;
  } cases[] = {
      {"same origin", {{"Origin", Self()}}},
      {"same origin, fetch metadata", {{"Origin", Self()}, {"Sec-Fetch-Site", "same-origin"}}},
      {"fetch metadata alone", {{"Sec-Fetch-Site", "same-origin"}}},
      {"neither header", {}},
  };
  // Serves as both the url suffix and the expected row count: the first case posts "own-0" and
  // then expects 1 article.
  int stored = 0;
  for (const auto& c : cases) {
    const auto response =
        PostAs("/admin/article/add", ArticleForm("own-" + std::to_string(stored)), c.headers);
    EXPECT_EQ(response.status, 302) << c.name << ": " << response.body;
    EXPECT_EQ(Articles(), ++stored) << c.name;
  }
  EXPECT_THAT(LoggedMessages("WARN"), IsEmpty());
}

TEST_F(CsrfTest, TheLoginFormRefusesAForgedSignIn) {
  Start();
  const Fields credentials{{"username", kUser}, {"password", kPassword}};
  // Built by hand because `PostAs` would attach the session cookie. The credentials are valid, so
  // the sign-in can fail only because of the Origin.
  HttpRequest forged;
  forged.method = "POST";
  forged.target = "/admin/login";
  // Origin must stay last, since its value is replaced below through `back()`.
  forged.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                    {"Origin", "http://127.0.0.1:" + std::to_string(Port() + 1)}};
  forged.body = FormBody(credentials);
  const auto refused = testing_support::Send(Port(), forged);
  EXPECT_EQ(refused.status, 403) << refused.body;
  EXPECT_FALSE(refused.Header("Set-Cookie").has_value());
  EXPECT_EQ(RefusalsOf("/admin/login").size(), 1u) << Logs();

  // Sends the same request with only the Origin changed, which ties the move from 403 to 302 to
  // that header.
  forged.headers.back().second = Self();
  const auto signed_in = testing_support::Send(Port(), forged);
  EXPECT_EQ(signed_in.status, 302) << signed_in.body;
  EXPECT_TRUE(signed_in.Header("Set-Cookie").has_value());
}

// The setting ends in a slash while the browser's Origin does not, so the first post also shows
// that the two still match.
TEST_F(CsrfTest, ASiteUrlIsTheOnlyOriginWhateverTheHost) {
  // Served behind a proxy: the public address is not the one the server sees.
  Start({{"SITE_URL", "https://blog.example.test/"}});
  const auto own = PostAs("/admin/article/add", ArticleForm("through-the-proxy"),
                          {{"Origin", "https://blog.example.test"}});
  EXPECT_EQ(own.status, 302) << own.body;
  EXPECT_EQ(Articles(), 1);

  // Removes the article just accepted, because `ExpectRefused` expects an empty table.
  db_.Exec("DELETE FROM article");
  const struct {
    std::string name;
    Headers headers;
  } cases[] = {
      {"the address the server listens on", {{"Origin", Self()}}},
      {"the site's host over plain http", {{"Origin", "http://blog.example.test"}}},
      {"a sibling host with a matching Host",
       {{"Host", "evil.example.test"}, {"Origin", "https://evil.example.test"}}},
  };
  // Paired with `cases` by index, so both need the same length, and the spellings must differ to
  // keep the warnings apart.
  const std::string targets[] = {"/admin/article/add", "/admin/Article/add/", "/admin/article/Add"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Takes the expected reason from the last header, so Origin must come last in each case, as in
    // the one that also sets Host.
    ExpectRefused(cases[i].name, targets[i], cases[i].headers,
                  "Origin " + cases[i].headers.back().second);
  }
}

TEST_F(CsrfTest, TheRefusalIsAPageOfItsOwnInTheSiteTheme) {
  // Calls `StartServer` directly because `Start` has no way to pass the second argument.
  StartServer({}, true);
  SignIn();
  const auto response = PostAs("/admin/tag/add", {{"tag", "Тег"}, {"url", "tag"}},
                               {{"Origin", "http://evil.example.test"}});
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(response.body, HasSubstr("Запрос отклонён"));
  EXPECT_THAT(response.body, HasSubstr("Форма отправлена с другого сайта"));
  // Posting a tag instead of an article shows that the refusal is not limited to the article form.
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM tag"), "0");
}

// make run's SITE_URL says 127.0.0.1 while the author may open localhost:
// the address the browser used, its own scheme and Host, is the site too.
TEST_F(CsrfTest, AFormFromTheAddressTheBrowserUsedIsTheSitesOwn) {
  StartServer({{"SITE_URL", "http://127.0.0.1:8080"}}, true);
  SignIn();
  const std::string localhost = "http://localhost:" + std::to_string(Port());
  const Headers browser = {{"Host", "localhost:" + std::to_string(Port())}, {"Origin", localhost}};
  const auto own = PostAs("/admin/article/add", ArticleForm("from-localhost"), browser);
  EXPECT_EQ(own.status, 302) << own.body;
  EXPECT_EQ(Articles(), 1);

  // Another site's page still is not, and its refusal names both addresses.
  const auto forged = PostAs("/admin/article/add", ArticleForm("forged"),
                             {browser[0], {"Origin", "http://evil.example.test"}});
  EXPECT_EQ(forged.status, 403);
  EXPECT_THAT(forged.body,
              HasSubstr("Форма отправлена с другого сайта: со страницы http://evil.example.test, "
                        "а этот сайт открыт по адресу " +
                        localhost + "."));
  EXPECT_EQ(Articles(), 1);
}

// A sign-out ends the session whatever the method, so a link or a picture
// on another site must not reach it; the sign-out button posts a form.
TEST_F(CsrfTest, ASignOutFromAnotherSiteLeavesTheSessionAlone) {
  StartServer({}, true);
  SignIn();
  const auto signout = [this](const Headers& headers, const std::string& method = "GET") {
    HttpRequest request;
    request.method = method;
    request.target = "/admin/logout";
    request.headers = CookieHeader();
    for (const auto& header : headers) request.headers.push_back(header);
    return testing_support::Send(Port(), request);
  };
  const struct {
    std::string name;
    Headers headers;
  } foreign[] = {
      {"a cross-site navigation", {{"Sec-Fetch-Site", "cross-site"}}},
      {"a same-site page on another port", {{"Sec-Fetch-Site", "same-site"}}},
      {"a foreign Origin", {{"Origin", "http://evil.example.test"}}},
      {"a foreign Referer", {{"Referer", "http://evil.example.test/page.html"}}},
  };
  for (const auto& c : foreign) {
    const auto refused = signout(c.headers);
    EXPECT_EQ(refused.status, 403) << c.name;
    EXPECT_FALSE(refused.Header("Set-Cookie")) << c.name;
    EXPECT_THAT(refused.body, HasSubstr("Переход сделан с другого сайта")) << c.name;
    EXPECT_EQ(Get("/admin").status, 200) << c.name << ": the session goes on";
  }

  const auto page = Get("/admin");
  EXPECT_THAT(page.body, HasSubstr("<form class=\"topbar__signout\" method=\"post\" "
                                   "action=\"/admin/logout\">"));
  const auto own = signout({{"Origin", Self()}, {"Sec-Fetch-Site", "same-origin"}}, "POST");
  EXPECT_EQ(own.status, 302);
  EXPECT_EQ(own.Header("Location"), "/admin/login");
  EXPECT_EQ(Get("/admin").status, 302) << "signed out";
}

}  // namespace
}  // namespace admin_e2e
