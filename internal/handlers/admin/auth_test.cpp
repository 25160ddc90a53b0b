// Sign-in refusals through the request path: an unknown user name costs the
// same one password comparison as a wrong password, so the time of a
// refusal does not tell which user names exist.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/db/rows.h"
#include "common/web/app.h"
#include "common/web/test_http.h"
#include "internal/handlers/admin/admin.h"

namespace admin {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

class FixedConfig final : public ConfigService {
 public:
  const std::string& JWTCookie() const override { return cookie_; }
  std::chrono::nanoseconds JWTLifeTime() const override { return std::chrono::hours(1); }

 private:
  std::string cookie_ = "token";
};

// Records what is hashed and compared; hashes are "hash:" + the password.
class RecordingAuth final : public AuthService {
 public:
  errors::Result<std::string> GeneratePasswordHash(std::string_view password) const override {
    ++hashes_made;
    return "hash:" + std::string(password);
  }
  bool IsCorrectPassword(std::string_view password, std::string_view hash) const override {
    comparisons.emplace_back(password, hash);
    return hash == "hash:" + std::string(password);
  }
  errors::Result<std::string> GenerateToken(const models::User&) const override { return "t"; }
  errors::Result<boost::json::object> GetClaims(const web::Ctx&) const override { return {}; }

  mutable int hashes_made = 0;
  mutable std::vector<std::pair<std::string, std::string>> comparisons;
};

// One user, "author" with password "right".
class OneUser final : public UserRepository {
 public:
  errors::Result<models::User> Get(const context::Context&, std::string_view name) const override {
    if (name != "author") return errors::Fail(errors::Error("no rows").WithKind(db::kErrNoRows));
    models::User user;
    user.Username = "author";
    user.Password = "hash:right";
    return user;
  }
  errors::Status UpdatePassword(const context::Context&, std::uint64_t,
                                std::string_view) const override {
    return {};
  }
};

class NameOnlyViews final : public web::Views {
 public:
  errors::Status Load() override { return {}; }
  errors::Status Render(std::string& out, std::string_view name, const view::Value&,
                        std::string_view) override {
    out = std::string(name);
    return {};
  }
};

class SignInTest : public ::testing::Test {
 protected:
  SignInTest() : app_(web::Config{.views = std::make_shared<NameOnlyViews>()}) {
    auto login = LoginHandler(std::make_shared<FixedConfig>(), auth_, std::make_shared<OneUser>());
    EXPECT_TRUE(login);
    if (login) app_.All("/login", std::move(*login));
  }

  web::testing::Response Post(const std::string& body) {
    return web::testing::ParseResponse(app_.Serve(
        "POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body));
  }

  std::shared_ptr<RecordingAuth> auth_ = std::make_shared<RecordingAuth>();
  web::App app_;
};

TEST_F(SignInTest, AnUnknownUserIsComparedWithTheStandInHashMadeOnce) {
  ASSERT_EQ(auth_->hashes_made, 1) << "the stand-in hash is made when the handler is";
  const std::string dummy_hash = "hash:no such user";

  struct Case {
    const char* name;
    const char* body;
    int status;
    std::pair<std::string, std::string> comparison;
  };
  const Case cases[] = {
      {"unknown user", "username=ghost&password=guess", 200, {"guess", dummy_hash}},
      {"unknown user, the stand-in's own text",
       "username=ghost&password=no+such+user",
       200,
       {"no such user", dummy_hash}},
      {"known user, wrong password",
       "username=author&password=guess",
       200,
       {"guess", "hash:right"}},
      {"known user, right password",
       "username=author&password=right",
       302,
       {"right", "hash:right"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auth_->comparisons.clear();
    const auto response = Post(c.body);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(response.body, "admin/login");
    }
    EXPECT_THAT(auth_->comparisons, ElementsAre(Pair(c.comparison.first, c.comparison.second)));
  }
  EXPECT_EQ(auth_->hashes_made, 1) << "no hash is made per request";
}

}  // namespace
}  // namespace admin
