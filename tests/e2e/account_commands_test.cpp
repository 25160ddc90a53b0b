// velmora-admin create-user and set-password against the test database: the
// stored hash is one the real server accepts at sign-in, and every refusal
// leaves the account table as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/logger/test_support.h"
#include "tests/support/http_client.h"
#include "tests/support/pg.h"
#include "tests/support/velmora_server.h"

namespace {

using namespace testing_support;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class AccountCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reset(); }

  ProcessResult Admin(std::vector<std::string> args, const std::string& input = {}) {
    // The program and its -config go in front, so a caller passes the subcommand and what follows
    // it. The file is the server's own, which puts the tool and the server on the same database.
    args.insert(args.begin(),
                {(BinDir() / "velmora-admin").string(), "-config", server_.EnvFile().string()});
    return RunProcess(args, server_.WorkDir(), {}, input);
  }

  // The answer of the real sign-in page: 302 signs in, 200 shows the refusal.
  int SignIn(const std::string& name, const std::string& password) {
    return PostForm(server_.Port(), "/admin/login", {{"username", name}, {"password", password}})
        .status;
  }

  // "name=value" of the cookie a sign-in sets; empty when it set none.
  std::string SessionCookie(const std::string& name, const std::string& password) {
    const auto answer =
        PostForm(server_.Port(), "/admin/login", {{"username", name}, {"password", password}});
    const std::string cookie = answer.Header("Set-Cookie").value_or("");
    // Cuts at the first ';': "token=abc; Path=/" becomes "token=abc", the form a Cookie request
    // header takes. With no ';' find returns npos and the whole string is kept, so an empty header
    // stays empty.
    return cookie.substr(0, cookie.find(';'));
  }

  // Whether /admin sends `cookie` to the sign-in page within `bound`.
  bool SentToSignInWithin(const std::string& cookie, std::chrono::milliseconds bound) {
    return logger::test_support::WaitUntil(
        [&] {
          const auto answer = Get(server_.Port(), "/admin", {{"Cookie", cookie}});
          return answer.status == 302 && answer.Header("Location") == "/admin/login";
        },
        bound);
  }

  std::string UserRows() {
    std::string rows;
    // The fixed order makes two snapshots comparable as plain strings, and the hash is part of
    // each line, so a changed password shows as well as an added account. The quotes are needed
    // because user is a reserved word in PostgreSQL.
    for (const auto& row : db_.Query("SELECT id, username, password FROM \"user\" ORDER BY id")) {
      rows += row[0] + " " + row[1] + " " + row[2] + "\n";
    }
    return rows;
  }

  TestDatabase db_;
  VelmoraServer server_{{DefaultSettings(FreePort())}};
};

TEST_F(AccountCommandsTest, CreatedAccountSignsInAndSetPasswordReplacesItsPassword) {
  ASSERT_TRUE(server_.Start()) << server_.Process().Stderr();

  const auto created = Admin({"create-user", "author"}, "first pass\n");
  EXPECT_EQ(created.exit_code, 0) << created.err;
  // Id 1 relies on the reset in SetUp restarting the numbering.
  EXPECT_EQ(created.out, "user \"author\" created (id 1)\n");
  EXPECT_EQ(created.err, "") << "no prompts when standard input is not a terminal";
  const std::string hash = db_.Scalar("SELECT password FROM \"user\" WHERE username = 'author'");
  // A bcrypt hash of cost 10: 7 characters of prefix, 22 of salt and 31 of digest make the 60
  // checked next.
  EXPECT_THAT(hash, StartsWith("$2a$10$"));
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(SignIn("author", "first pass"), 302);
  // Taken before the password changes, and shown to work, so that a later redirect to the sign-in
  // page can only come from the reset.
  const std::string session = SessionCookie("author", "first pass");
  ASSERT_FALSE(session.empty());
  ASSERT_EQ(Get(server_.Port(), "/admin", {{"Cookie", session}}).status, 200);

  const auto changed = Admin({"set-password", "author"}, "second pass\n");
  EXPECT_EQ(changed.exit_code, 0) << changed.err;
  EXPECT_EQ(changed.out, "password of \"author\" changed\n");
  EXPECT_NE(db_.Scalar("SELECT password FROM \"user\" WHERE username = 'author'"), hash);
  EXPECT_EQ(SignIn("author", "first pass"), 200);
  EXPECT_EQ(SignIn("author", "second pass"), 302);
  // The running server hears of the reset: the old session is over.
  EXPECT_TRUE(SentToSignInWithin(session, std::chrono::seconds(1)))
      << "a session signed in before set-password still works";
}

TEST_F(AccountCommandsTest, RefusalsSayWhyAndChangeNothing) {
  ASSERT_EQ(Admin({"create-user", "author"}, "kept\n").exit_code, 0);
  const std::string before = UserRows();

  struct Case {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string message;
  };
  // Exit code 1 stands for a request that was understood but refused, 2 for wrong arguments. A
  // bare newline and an input that ends at once both count as an empty password. 73 bytes is one
  // more than bcrypt reads.
  const Case cases[] = {
      {{"create-user", "author"}, "other\n", 1, "user \"author\" already exists"},
      {{"set-password", "ghost"}, "other\n", 1, "no such user \"ghost\""},
      {{"create-user", "editor"}, "\n", 1, "empty password"},
      {{"create-user", "editor"}, "", 1, "empty password"},
      {{"set-password", "author"},
       std::string(73, 'p') + "\n",
       1,
       "password is longer than 72 bytes"},
      {{"create-user"}, "", 2, "expected one user name"},
      {{"set-password", "a", "b"}, "", 2, "expected one user name"},
      {{"create-user", std::string(256, 'n')}, "", 2, "longer than 255 characters"},
  };
  for (const Case& c : cases) {
    const auto result = Admin(c.args, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(result.out, "") << c.message;
  }
  EXPECT_EQ(UserRows(), before);
}

TEST_F(AccountCommandsTest, UnreachableDatabaseFailsBeforeAskingForThePassword) {
  auto settings = DefaultSettings(FreePort());
  // A free port has no listener, so the connection to the database fails.
  settings["DB_PORT"] = std::to_string(FreePort());
  VelmoraServer elsewhere({settings});
  const auto result = RunProcess({(BinDir() / "velmora-admin").string(), "-config",
                                  elsewhere.EnvFile().string(), "create-user", "author"},
                                 elsewhere.WorkDir(), {}, "secret\n");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, StartsWith("velmora-admin: "));
  EXPECT_EQ(UserRows(), "");
}

}  // namespace
