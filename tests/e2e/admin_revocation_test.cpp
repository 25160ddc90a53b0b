// Ended sessions across instances and restarts: two servers over one
// database hear each other's sign-outs and password changes, and a restarted
// server still refuses what was revoked before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "common/logger/test_support.h"
#include "tests/e2e/admin_fixture.h"
#include "tests/e2e/tokens.h"

namespace admin_e2e {
namespace {

using testing_support::DeploymentOptions;
using testing_support::VelmoraServer;
namespace json = boost::json;

// A refused token shows as a redirect to the sign-in page, so the status alone is not enough: the
// target is checked too.
bool SentToLogin(const HttpResponse& response) {
  return response.status == 302 && response.Header("Location") == "/admin/login";
}

// Takes the port and token as arguments because the fixture's Get() is tied to server_ and token_.
HttpResponse GetAdmin(int port, const std::string& token) {
  return testing_support::Get(port, "/admin", {{"Cookie", std::string(kCookie) + "=" + token}});
}

class RevocationTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    StartServer();
  }

  // Another instance over the same database.
  std::unique_ptr<VelmoraServer> StartOther() {
    // Gets a free port of its own but the same default settings, so a token issued by one instance
    // is accepted by the other.
    DeploymentOptions options{testing_support::DefaultSettings(testing_support::FreePort())};
    options.templates = BindingTemplates();
    auto other = std::make_unique<VelmoraServer>(options);
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    EXPECT_TRUE(other->Start()) << other->Process().Stderr();
    return other;
  }

  // How long `port` went on accepting `token`, asked every few milliseconds
  // for at most a second; nothing when it still accepts it then.
  static std::optional<std::chrono::milliseconds> TimeUntilRefused(int port,
                                                                   const std::string& token) {
    const auto start = std::chrono::steady_clock::now();
    if (!logger::test_support::WaitUntil([&] { return SentToLogin(GetAdmin(port, token)); },
                                         std::chrono::seconds(1))) {
      return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  // A token signed with the key, as if issued `ago` before now.
  static std::string IssuedAgo(std::chrono::seconds ago) {
    const json::object header{{"alg", "HS256"}, {"typ", "JWT"}};
    // A session lasts 3600 seconds and the token has no issue time of its own, only "exp". For
    // `ago` = 60 it expires 3540 seconds from now, which places its issue a minute back.
    return MakeToken(header, {{"exp", e2e::NowSeconds() + 3600 - ago.count()}, {"name", kUser}},
                     kSecret);
  }
};

TEST_F(RevocationTest, AnotherInstanceRefusesWhatOneRevokedWithinASecond) {
  const auto other = StartOther();
  SignIn();
  const std::string signed_out = token_;
  // The token must work here first, or the later refusal would prove nothing about the sign-out.
  ASSERT_EQ(GetAdmin(other->Port(), signed_out).status, 200);
  ASSERT_EQ(Get("/admin/logout").status, 302);
  const auto sign_out_took = TimeUntilRefused(other->Port(), signed_out);
  ASSERT_TRUE(sign_out_took) << "the other instance still accepts the signed-out token";
  std::cout << "sign-out reached the other instance in " << sign_out_took->count() << " ms\n";

  // The first token is revoked by now, and the password change needs a valid one.
  SignIn();
  // A minute is a wide enough gap to put the token clearly before the change.
  const std::string older = IssuedAgo(std::chrono::seconds(60));
  ASSERT_EQ(GetAdmin(other->Port(), older).status, 200);
  const auto changed = Post("/admin/user/change-password",
                            {{"old_password", kPassword}, {"new_password", "next password"}});
  ASSERT_EQ(changed.status, 302);
  const auto change_took = TimeUntilRefused(other->Port(), older);
  ASSERT_TRUE(change_took) << "the other instance still accepts a token from before the change";
  std::cout << "password change reached the other instance in " << change_took->count() << " ms\n";
  const auto renewed = ParseSetCookie(changed.Header("Set-Cookie").value_or("")).value;
  // The change ends older sessions but not the one it issues itself. A missing cookie would give
  // an empty token and fail here.
  EXPECT_EQ(GetAdmin(other->Port(), renewed).status, 200);
}

TEST_F(RevocationTest, RevocationsSurviveARestart) {
  SignIn();
  const std::string signed_out = token_;
  ASSERT_EQ(Get("/admin/logout").status, 302);
  SignIn();
  const std::string older = IssuedAgo(std::chrono::seconds(60));
  const auto changed = Post("/admin/user/change-password",
                            {{"old_password", kPassword}, {"new_password", "next password"}});
  ASSERT_EQ(changed.status, 302);
  const auto renewed = ParseSetCookie(changed.Header("Set-Cookie").value_or("")).value;
  // One row for the sign-out and one for the password change; the older token gets no row of its
  // own.
  EXPECT_EQ(db_.Scalar("SELECT count(*) FROM token_revocation"), "2");

  // The old process goes first, so the new one can know of the revocations only from the database.
  server_.reset();
  StartServer();
  EXPECT_TRUE(SentToLogin(GetAdmin(Port(), signed_out))) << "the signed-out token";
  EXPECT_TRUE(SentToLogin(GetAdmin(Port(), older))) << "a token from before the change";
  // Shows that the restart does not simply refuse every earlier token.
  EXPECT_EQ(GetAdmin(Port(), renewed).status, 200);
}

}  // namespace
}  // namespace admin_e2e
