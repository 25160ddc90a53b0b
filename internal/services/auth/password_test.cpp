/*
 * Runs password hashing and matching against the real crypt library and random source. Tests
 * either hash a password and match against the result, or match against fixed hash strings, so
 * they also cover hashes this code did not make.
 */
#include "internal/services/auth/password.h"

#include <gtest/gtest.h>

#include <string>

namespace auth {
namespace {

TEST(PasswordTest, HashHasTheModularFormAndMatches) {
  const auto hash = HashPassword("correct horse");
  ASSERT_TRUE(hash) << hash.error().Message();
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  EXPECT_TRUE(PasswordMatches("correct horse", *hash));
  // Nothing is trimmed: one trailing space makes another password.
  EXPECT_FALSE(PasswordMatches("correct horse ", *hash));
  EXPECT_FALSE(PasswordMatches("", *hash));
}

TEST(PasswordTest, SamePasswordGetsAFreshSaltEachTime) {
  const auto first = HashPassword("секрет");
  const auto second = HashPassword("секрет");
  ASSERT_TRUE(first && second);
  // The salt is part of the text, so two salts give two texts, and each hash still matches by the
  // salt it carries.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(PasswordMatches("секрет", *first));
  EXPECT_TRUE(PasswordMatches("секрет", *second));
}

TEST(PasswordTest, SeventyTwoBytesAreTheLimit) {
  const std::string longest(72, 'p');
  const auto hash = HashPassword(longest);
  ASSERT_TRUE(hash) << hash.error().Message();
  EXPECT_TRUE(PasswordMatches(longest, *hash));
  // Longer typed passwords are never cut down to match.
  EXPECT_FALSE(PasswordMatches(longest + "q", *hash));

  const auto too_long = HashPassword(std::string(73, 'p'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Message(), "password is longer than 72 bytes");
}

TEST(PasswordTest, NulInsideAPasswordIsNotCutShort) {
  // The explicit length of 7 keeps the NUL and what follows; built from the bare literal, the
  // string would end at "abc".
  EXPECT_FALSE(HashPassword(std::string("abc\0def", 7)));
  const auto hash = HashPassword("abc");
  ASSERT_TRUE(hash);
  // crypt by itself would read just "abc" here and find a match; FitsBcrypt refuses the password
  // first.
  EXPECT_FALSE(PasswordMatches(std::string("abc\0def", 7), *hash));
}

TEST(PasswordTest, MatchesAHashMadeElsewhere) {
  // A published bcrypt test vector at cost 5.
  EXPECT_TRUE(
      PasswordMatches("U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
  EXPECT_FALSE(
      PasswordMatches("U*V", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW"));
}

TEST(PasswordTest, MalformedHashesNeverMatch) {
  // This hash matches "U*U", as the test above shows, so a case derived from it fails through its
  // one change and not through a wrong password.
  const std::string good = "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW";
  const std::string cases[] = {
      "",
      "*0",
      "not a hash",
      good.substr(0, 59),                                              // cut short
      good + "W",                                                      // too long
      "$2a$03$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // cost too low
      "$2a$32$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // cost too high
      "$2x$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW",  // unknown version
      "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOe!",  // outside the alphabet
      "abiQ6Ep3EYTHc",  // another scheme that crypt itself would accept
  };
  for (const auto& hash : cases) {
    EXPECT_FALSE(PasswordMatches("U*U", hash)) << hash;
  }
  // At 13 characters it fails the length test whatever the password is.
  EXPECT_FALSE(PasswordMatches("x", "abiQ6Ep3EYTHc"));
}

}  // namespace
}  // namespace auth
