// The headers that tell the browser what a response may do, over HTTP from
// the real server: every answer forbids type sniffing and trims referrers;
// administration answers are never framed or cached and run under the
// strict policy; public ones carry PUBLIC_CSP.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/admin_fixture.h"

namespace admin_e2e {
namespace {

using testing_support::HttpRequest;

constexpr const char* kAdminPolicy =
    "default-src 'self'; img-src 'self' data: https:; frame-src https:; object-src 'none'; "
    "base-uri 'none'; frame-ancestors 'none'; form-action 'self'";
// Expected when the server starts without a PUBLIC_CSP setting, as in the first test below.
constexpr const char* kPublicDefault = "object-src 'none'; base-uri 'self'; frame-ancestors 'self'";

// One row of the tables below: what to send and what must come back. Rows are brace-initialised in
// field order, and a row that leaves out the last field expects "no-store". ExpectEveryAnswer
// reads that field for public rows alone; administration rows are held to a fixed "no-store".
struct Request {
  const char* name;
  HttpRequest request;
  bool signed_in;
  int status;
  // Public answers: what caches are told (errors are never stored).
  const char* cache_control = "no-store";
};

HttpRequest Of(std::string method, std::string target,
               std::vector<std::pair<std::string, std::string>> headers = {},
               std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}
HttpRequest GetOf(std::string target) { return Of("GET", std::move(target)); }

// Covers success, redirect and not-found answers with and without a session, because the headers
// must not depend on how a request ends. The failed sign-in expects 200, and the upper-case path
// must get the administration headers too, not the public ones.
std::vector<Request> AdminRequests() {
  return {
      {"sign-in page", GetOf("/admin/login"), false, 200},
      {"failed sign-in",
       Of("POST", "/admin/login", {{"Content-Type", "application/x-www-form-urlencoded"}},
          "username=author&password=wrong"),
       false, 200},
      {"redirect to sign in", GetOf("/admin"), false, 302},
      {"article list", GetOf("/admin"), true, 200},
      {"article editor", GetOf("/admin/article/add"), true, 200},
      {"other letter case", GetOf("/ADMIN/tag"), true, 200},
      {"missing article", GetOf("/admin/article/edit/999"), true, 404},
      {"no such page", GetOf("/admin/nothing"), true, 404},
  };
}

std::vector<Request> PublicRequests() {
  // One byte over 4 MiB: 4 * 1024 * 1024 + 1 = 4194305 bytes.
  const HttpRequest oversized =
      Of("POST", "/", {{"Content-Type", "text/plain"}}, std::string(4 * 1024 * 1024 + 1, 'x'));
  return {
      {"main page", GetOf("/"), false, 200, "public, no-cache"},
      {"stylesheet", GetOf("/css/style.css"), false, 200, "public, max-age=300"},
      {"icon", GetOf("/favicon.svg"), false, 200, "public, max-age=300"},
      {"no such page", GetOf("/no/such/page"), false, 404},
      {"missing article", GetOf("/article/nope"), false, 404},
      {"wrong method", Of("DELETE", "/"), false, 500},
      {"metrics without credentials", GetOf("/metrics"), false, 401},
      {"body over the limit", oversized, false, 500},
      {"unknown method", Of("PROPFIND", "/"), false, 400},
  };
}

// Sends every row of both tables to one running server and checks status and headers. A test must
// call StartServer and then SignIn before ExpectEveryAnswer, since the signed-in rows take their
// cookie from that session.
class SecurityHeadersTest : public AdminTest {
 protected:
  HttpResponse Answer(const Request& r) {
    // A copy, because the row is const and the session cookie is added to the request for
    // signed-in rows only.
    HttpRequest request = r.request;
    if (r.signed_in) {
      for (auto& header : CookieHeader()) request.headers.push_back(header);
    }
    return testing_support::Send(Port(), request);
  }

  // Each header once, with this value (nullptr: absent).
  void ExpectHeaders(const HttpResponse& response, const char* frame_options,
                     const char* cache_control, const char* policy) {
    const struct {
      const char* name;
      const char* value;
    } expected[] = {
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "strict-origin-when-cross-origin"},
        {"X-Frame-Options", frame_options},
        {"Cache-Control", cache_control},
        {"Content-Security-Policy", policy},
    };
    for (const auto& e : expected) {
      // The full list of values is compared, so a header sent twice fails just as a wrong one
      // does. A nullptr becomes an empty list, meaning the header must be absent; it is tested
      // first because a std::string can't be built from a null pointer.
      const std::vector<std::string> want =
          e.value == nullptr ? std::vector<std::string>{} : std::vector<std::string>{e.value};
      EXPECT_EQ(response.Headers(e.name), want) << e.name;
    }
  }

  void ExpectEveryAnswer(const char* public_policy) {
    for (const Request& r : AdminRequests()) {
      SCOPED_TRACE(r.name);
      const auto response = Answer(r);
      EXPECT_EQ(response.status, r.status);
      ExpectHeaders(response, "DENY", "no-store", kAdminPolicy);
    }
    for (const Request& r : PublicRequests()) {
      SCOPED_TRACE(r.name);
      const auto response = Answer(r);
      EXPECT_EQ(response.status, r.status);
      // The nullptr demands that public answers have no X-Frame-Options at all; framing is left to
      // the policy's frame-ancestors, where it has one.
      ExpectHeaders(response, nullptr, r.cache_control, public_policy);
    }
  }
};

TEST_F(SecurityHeadersTest, EveryAnswerCarriesItsHeaders) {
  StartServer({}, /*real_templates=*/true);
  SignIn();
  ExpectEveryAnswer(kPublicDefault);
}

TEST_F(SecurityHeadersTest, PublicPolicyComesFromTheSetting) {
  const std::string policy = "default-src 'self'; img-src https: data:";
  // The value is quoted in the settings because it holds spaces and semicolons, while the header
  // is expected without the quotes.
  StartServer({{"PUBLIC_CSP", "\"" + policy + "\""}}, /*real_templates=*/true);
  SignIn();
  ExpectEveryAnswer(policy.c_str());
}

}  // namespace
}  // namespace admin_e2e
