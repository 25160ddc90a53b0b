/*
 * Tests the settings from three sides: how options combine, the exact text of the connection
 * string, and what libpq makes of that text. The last part hands the string to libpq's own parser,
 * so the quoting is judged by its real reader and not only by expected literals. No server is
 * needed, since parsing opens no connection.
 */
#include "common/db/config.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace db {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

TEST(NewConfigTest, StartsEmptyAndLaterOptionsWin) {
  // With no arguments the variadic overload is chosen and passes on an empty vector.
  const Config empty = NewConfig();
  EXPECT_EQ(empty.driver(), "");
  EXPECT_EQ(empty.host(), "");
  EXPECT_EQ(empty.port(), 0);
  EXPECT_EQ(empty.max_open_conns(), 0);
  EXPECT_FALSE(empty.max_open_conn_lifetime().has_value());
  EXPECT_FALSE(empty.max_idle_conn_lifetime().has_value());

  // Host is given twice and runs left to right, so "b" overwrites "a"; the port between them is
  // untouched.
  const Config config =
      NewConfig(WithHost("a"), WithPort(1), WithHost("b"), WithMaxIdleConnLifetime(seconds(3)),
                WithMaxOpenConnLifetime(minutes(2)));
  EXPECT_EQ(config.host(), "b");
  EXPECT_EQ(config.port(), 1);
  EXPECT_EQ(config.max_idle_conn_lifetime(), seconds(3));
  EXPECT_EQ(config.max_open_conn_lifetime(), minutes(2));
}

TEST(ConnectionStringTest, FillsDefaults) {
  EXPECT_EQ(ConnectionString(NewConfig(WithUsername("u"), WithPassword("p"), WithDatabase("d"))),
            "user=u password=p dbname=d host=localhost port=3306 sslmode=disable");
  // The password holds an equals sign yet stays unquoted, because only the first one in a pair
  // separates key from value.
  EXPECT_EQ(ConnectionString(NewConfig(WithUsername("blog"), WithPassword("s3cr=t"),
                                       WithDatabase("velmora"), WithHost("10.0.0.2"),
                                       WithPort(5432), WithSSLMode("require"))),
            "user=blog password=s3cr=t dbname=velmora host=10.0.0.2 port=5432 sslmode=require");
}

TEST(ConnectionStringTest, QuotesValuesLibpqWouldMisread) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  // Raw literals show the backslashes exactly as they appear in the output. The first case needs
  // no quoting, and the last mixes both escaped characters with spaces.
  const Case cases[] = {
      {"plain-Value_1.x=y", "plain-Value_1.x=y"},
      {"", "''"},
      {"two words", "'two words'"},
      {"tab\there", "'tab\there'"},
      {"it's", R"('it\'s')"},
      {R"(back\slash)", R"('back\\slash')"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(' \ ')", R"('\' \\ \'')"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteConnValue(c.value), c.quoted) << c.value;
  }
}

// Whatever the password holds, libpq reads back exactly that password and
// no other setting is disturbed.
TEST(ConnectionStringTest, LibpqParsesQuotedValuesBack) {
  // Two of these contain text shaped like another setting, which would change host or dbname if
  // the quoting let it out of the password.
  const std::string passwords[] = {"two words",        "it's",  R"(a\b)", R"(x" host=evil)",
                                   "p' dbname='other", " lead", ""};
  for (const std::string& password : passwords) {
    const std::string dsn =
        ConnectionString(NewConfig(WithUsername("u"), WithPassword(password), WithDatabase("d")));
    char* err = nullptr;
    // The deleter frees the option array even when a fatal assertion leaves the test early.
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(dsn.c_str(), &err), &PQconninfoFree);
    // Must be fatal, since the loop below dereferences the array.
    ASSERT_NE(options, nullptr) << dsn << ": " << (err ? err : "");
    std::map<std::string, std::string> parsed;
    // The array ends at a null keyword and lists the settings libpq knows; those without a value
    // have a null val and are left out of the map.
    for (auto* o = options.get(); o->keyword != nullptr; ++o) {
      if (o->val != nullptr) parsed[o->keyword] = o->val;
    }
    EXPECT_EQ(parsed["password"], password) << dsn;
    EXPECT_EQ(parsed["dbname"], "d") << dsn;
    EXPECT_EQ(parsed["host"], "localhost") << dsn;
    EXPECT_EQ(parsed["user"], "u") << dsn;
  }
}

}  // namespace
}  // namespace db
