/*
 * Checks that messages accumulate through wrapping while kinds and codes remain findable behind
 * it, and that results hold either a value or an error.
 */
#include "common/errors/errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace errors {
namespace {

// Errors store the addresses of these objects, so they live at namespace scope and outlast every
// error in the tests.
inline const Kind kTestSentinel{"test sentinel"};
inline const Kind kOther{"other"};

TEST(ErrorsTest, WrapPrefixesMessageAndKeepsCauseThroughAnyDepth) {
  Error err = Error("sql: no rows in result set").WithKind(kTestSentinel);
  for (const char* prefix : {"get", "select", "failed executing code inside transaction"}) {
    // Each pass adds an outer link, so the last prefix comes first in the message.
    err = Wrap(std::move(err), prefix);
  }
  EXPECT_EQ(err.Message(),
            "failed executing code inside transaction: select: get: sql: no rows in result set");
  EXPECT_TRUE(Is(err, kTestSentinel));
  EXPECT_FALSE(Is(err, kOther));
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Message(), "select: get: sql: no rows in result set");
}

TEST(ErrorsTest, CodeIsFoundInsideWrapping) {
  const Error plain("boom");
  EXPECT_FALSE(CodeOf(plain).has_value());
  // The wrapper has no code of its own; 404 comes from its cause.
  const Error wrapped = Wrap(Error("Not Found").WithCode(404), "render");
  EXPECT_EQ(CodeOf(wrapped), 404);
}

TEST(ErrorsTest, ResultCarriesErrorOrValue) {
  auto half = [](int v) -> Result<int> {
    if (v % 2 != 0) return Fail("odd value");
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().Message(), "odd value");
}

TEST(OsReasonTest, SystemTextStartsLowerCase) {
  EXPECT_EQ(OsReason(ENOENT), "no such file or directory");
  EXPECT_EQ(OsReason(EACCES), "permission denied");
}

}  // namespace
}  // namespace errors
