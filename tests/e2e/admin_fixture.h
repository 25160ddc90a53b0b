// What the administration suites share: a server over the test database with
// one author account, templates that print their bindings as JSON, the
// signed-in cookie, the Set-Cookie and JSON readers, and the PostgreSQL
// statement log of what the server sent.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/statement_log.h"
#include "tests/support/velmora_server.h"

namespace admin_e2e {

using testing_support::HttpResponse;
using Fields = std::vector<std::pair<std::string, std::string>>;

inline constexpr const char* kUser = "author";
inline constexpr const char* kPassword = "correct horse";
inline constexpr const char* kCookie = "velmora_token";
inline constexpr const char* kSecret = "test-secret-key";

// Every page template the server renders, each printing its bindings as one
// JSON object; the layouts only embed the page.
std::map<std::string, std::string> BindingTemplates();

// The bindings a page of BindingTemplates() printed; fails the test and
// gives null when the body holds none.
boost::json::value Bindings(const HttpResponse& response);

// One Set-Cookie header: name, value and the attributes in the order sent
// (names as sent, flags with an empty value).
struct SetCookie {
  std::string name;
  std::string value;
  std::vector<std::pair<std::string, std::string>> attributes;

  std::optional<std::string> Attribute(std::string_view name) const;
};
SetCookie ParseSetCookie(const std::string& header);
// An HTTP date ("Tue, 22 Dec 2026 00:08:09 GMT").
std::chrono::system_clock::time_point ParseHttpDate(const std::string& text);

// A compact token of the given header and claims, signed with HMAC-SHA-256
// under `key`, or with an empty signature when `key` is empty.
std::string MakeToken(const boost::json::object& header, const boost::json::object& claims,
                      const std::string& key);

using testing_support::Statement;
using testing_support::StatementLog;
using testing_support::Texts;

// A running server with the author account "author" / "correct horse".
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Starts the server with DefaultSettings changed by `overrides`, with the
  // JSON templates or the repository's own.
  void StartServer(const std::map<std::string, std::string>& overrides = {},
                   bool real_templates = false);
  int Port() const { return server_->Port(); }
  // The JSON lines the server logged so far.
  std::string Logs() const { return server_->Process().Stdout(); }
  // The "msg" of every record logged at `level` so far.
  std::vector<std::string> LoggedMessages(std::string_view level = "ERROR") const;
  // The same once there are at least `count` (records reach standard output
  // a moment after the answer), or after 5 s.
  std::vector<std::string> AwaitLoggedMessages(std::size_t count,
                                               std::string_view level = "ERROR") const;

  // Signs in through the page and keeps the cookie for the calls below.
  void SignIn();
  HttpResponse Get(const std::string& target) const;
  HttpResponse Post(const std::string& target, const Fields& fields) const;
  HttpResponse Send(const std::string& method, const std::string& target) const;
  std::vector<std::pair<std::string, std::string>> CookieHeader() const;

  testing_support::TestDatabase db_;
  std::unique_ptr<testing_support::VelmoraServer> server_;
  std::string token_;
};

}  // namespace admin_e2e
