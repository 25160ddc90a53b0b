#include "tests/e2e/admin_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <sstream>

#include "internal/services/auth/password.h"
#include "tests/e2e/tokens.h"

namespace admin_e2e {
namespace {

using namespace testing_support;

constexpr std::string_view kScriptOpen = "<script type=\"application/json\">";
constexpr std::string_view kScriptClose = "</script>";

// Strips spaces and tabs only. Text made of nothing else gives an empty string, which
// ParseSetCookie relies on to skip blank parts.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// The hash is made once per process: bcrypt at cost 10 takes a while.
const std::string& PasswordHash() {
  // A throw from the lambda leaves the static uninitialised, so the next call tries to hash again.
  static const std::string hash = [] {
    auto made = auth::HashPassword(kPassword);
    if (!made) throw std::runtime_error(made.error().Message());
    return *made;
  }();
  return hash;
}

}  // namespace

std::map<std::string, std::string> BindingTemplates() {
  const std::string json = "<script type=\"application/json\">{{ . }}</script>\n";
  std::map<std::string, std::string> templates = {
      {"_layout.html", "{{ embed }}"},
      {"admin/_layout.html", "{{ embed }}"},
  };
  for (const char* page :
       {"index", "tag", "article", "error", "admin/login", "admin/article", "admin/article_edit",
        "admin/article_delete", "admin/tag", "admin/tag_edit", "admin/tag_delete",
        "admin/user_change_password", "admin/site", "page", "admin/page", "admin/page_edit",
        "admin/page_delete"}) {
    templates[std::string(page) + ".html"] = json;
  }
  for (const char* page : {"admin/article_revisions", "admin/article_revision"}) {
    templates[std::string(page) + ".html"] = json;
  }
  return templates;
}

boost::json::value Bindings(const HttpResponse& response) {
  const auto open = response.body.find(kScriptOpen);
  // When the opening tag is missing, `open` is npos and this search also gives npos, so the check
  // below covers both cases.
  const auto close = response.body.find(kScriptClose, open);
  if (open == std::string::npos || close == std::string::npos) {
    ADD_FAILURE() << "no bindings in the page (status " << response.status
                  << "): " << response.body.substr(0, 300);
    return nullptr;
  }
  // The opening tag is 32 characters long, so a tag at offset 0 puts the JSON at offset 32, up to
  // the closing tag.
  const auto start = open + kScriptOpen.size();
  boost::system::error_code ec;
  auto value = boost::json::parse(response.body.substr(start, close - start), ec);
  // After a parse error the failure is recorded and a null value returned, so a caller that goes
  // on to use at() on it throws.
  if (ec) ADD_FAILURE() << "bindings are not JSON: " << ec.message();
  return value;
}

std::optional<std::string> SetCookie::Attribute(std::string_view wanted) const {
  for (const auto& [name, value] : attributes) {
    // The sizes are compared first because this form of std::equal would read past the end of a
    // shorter `wanted`. Case is ignored and the first match wins, so "path" finds "Path".
    if (name.size() == wanted.size() &&
        std::equal(name.begin(), name.end(), wanted.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return std::nullopt;
}

// Splits at semicolons: "t=abc; Path=/; HttpOnly" gives name "t", value "abc", then the attributes
// ("Path", "/") and ("HttpOnly", "").
SetCookie ParseSetCookie(const std::string& header) {
  SetCookie cookie;
  std::size_t start = 0;
  bool first = true;
  // The `<=` gives an empty header one pass. The last part sets `start` to size + 1, which ends
  // the loop.
  while (start <= header.size()) {
    auto end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    const std::string part = Trim(std::string_view(header).substr(start, end - start));
    // Only the first '=' splits, so "a=b=c" keeps "b=c" as its value.
    const auto eq = part.find('=');
    const std::string name = eq == std::string::npos ? part : part.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : part.substr(eq + 1);
    if (first) {
      cookie.name = name;
      cookie.value = value;
      first = false;
    } else if (!part.empty()) {
      cookie.attributes.emplace_back(name, value);
    }
    start = end + 1;
  }
  return cookie;
}

std::chrono::system_clock::time_point ParseHttpDate(const std::string& text) {
  std::tm tm{};
  std::istringstream in(text);
  in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
  if (in.fail()) {
    ADD_FAILURE() << "not an HTTP date: " << text;
    return {};
  }
  // timegm reads the fields as UTC, so the result does not depend on the machine's time zone as
  // mktime's would.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string MakeToken(const boost::json::object& header, const boost::json::object& claims,
                      const std::string& key) {
  // The header is used exactly as given, so the caller must put a fitting "alg" in it.
  const std::string header_json = boost::json::serialize(header);
  const std::string claims_json = boost::json::serialize(claims);
  if (key.empty()) return e2e::Base64Url(header_json) + "." + e2e::Base64Url(claims_json) + ".";
  return e2e::SignHs256(header_json, claims_json, key);
}

void AdminTest::SetUp() {
  db_.Reset();
  db_.Exec("INSERT INTO \"user\" (username, password) VALUES ('" + std::string(kUser) + "', '" +
           PasswordHash() + "')");
}

void AdminTest::StartServer(const std::map<std::string, std::string>& overrides,
                            bool real_templates) {
  auto settings = DefaultSettings(FreePort());
  // Overrides are written last, so they replace a default of the same key, the port included.
  for (const auto& [key, value] : overrides) settings[key] = value;
  DeploymentOptions options{settings};
  if (!real_templates) options.templates = BindingTemplates();
  server_ = std::make_unique<VelmoraServer>(options);
  // A failed ASSERT leaves only this function. The calling test goes on unless it checks for the
  // failure itself.
  ASSERT_TRUE(server_->Start()) << server_->Process().Stderr();
}

namespace {

// The "msg" of every record at `level` among the JSON lines `logs`.
std::vector<std::string> MessagesIn(const std::string& logs, std::string_view level) {
  std::vector<std::string> messages;
  std::istringstream lines(logs);
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code ec;
    const auto record = boost::json::parse(line, ec);
    if (ec || !record.is_object()) {
      ADD_FAILURE() << "not a JSON log record: " << line;
      continue;
    }
    const auto& object = record.as_object();
    const auto* record_level = object.if_contains("level");
    const auto* message = object.if_contains("msg");
    if (record_level != nullptr && record_level->is_string() &&
        record_level->as_string() == level && message != nullptr && message->is_string()) {
      messages.emplace_back(message->as_string());
    }
  }
  return messages;
}

}  // namespace

std::vector<std::string> AdminTest::LoggedMessages(std::string_view level) const {
  return MessagesIn(Logs(), level);
}

std::vector<std::string> AdminTest::AwaitLoggedMessages(std::size_t count,
                                                        std::string_view level) const {
  return MessagesIn(server_->StdoutOnce([&](const std::string& logs) {
    return MessagesIn(logs, level).size() >= count;
  }),
                    level);
}

void AdminTest::SignIn() {
  // Posts without CookieHeader(), so an earlier token_ plays no part in a new sign-in.
  const auto response =
      PostForm(Port(), "/admin/login", {{"username", kUser}, {"password", kPassword}});
  ASSERT_EQ(response.status, 302) << response.body;
  const auto header = response.Header("Set-Cookie");
  ASSERT_TRUE(header);
  // Replaces the previous token, so a test that needs the old one copies token_ before it signs in
  // again.
  token_ = ParseSetCookie(*header).value;
}

std::vector<std::pair<std::string, std::string>> AdminTest::CookieHeader() const {
  return {{"Cookie", std::string(kCookie) + "=" + token_}};
}

HttpResponse AdminTest::Get(const std::string& target) const {
  // The qualified name is needed, since the member Get hides the free function.
  return testing_support::Get(Port(), target, CookieHeader());
}

HttpResponse AdminTest::Post(const std::string& target, const Fields& fields) const {
  return PostForm(Port(), target, fields, CookieHeader());
}

HttpResponse AdminTest::Send(const std::string& method, const std::string& target) const {
  HttpRequest request;
  request.method = method;
  request.target = target;
  request.headers = CookieHeader();
  return testing_support::Send(Port(), request);
}

}  // namespace admin_e2e
