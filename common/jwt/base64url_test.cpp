/*
 * Holds the base64url pair to known texts in both directions, to round trips at several lengths
 * and to its refusals. A refused text must fail with its own reason, so one turned away by the
 * wrong check does not pass. The cases sit in tables, and a failure prints the text concerned
 * where the text matters.
 */
#include "common/jwt/base64url.h"

#include <gtest/gtest.h>

#include <string>

namespace jwt {
namespace {

TEST(Base64UrlTest, EncodesRfc4648VectorsWithoutPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      // The two characters where base64url parts from base64.
      {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64UrlEncode(bytes), text);
    const auto decoded = Base64UrlDecode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
  }
}

TEST(Base64UrlTest, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37 and 74 run all three group endings.
  for (size_t len = 0; len <= bytes.size(); len += 37) {
    const std::string part = bytes.substr(0, len);
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(part)).value(), part);
  }
}

TEST(Base64UrlTest, RefusesAnythingButTheCanonicalForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zg==", "invalid character"},
      {"Zm8=", "invalid character"},
      {"+/+/", "invalid character"},
      {"Zm 9", "invalid character"},
      {std::string("Zm\0v", 4), "invalid character"},
      {"Zm9vY", "impossible length"},
      {"QR", "non-zero trailing bits"},
      {"Zm9", "non-zero trailing bits"},
  };
  // The padded texts are four long, so they pass the length check and fail at '='; "Zm9vY" has
  // five characters and fails before any lookup.
  for (const auto& [text, reason] : cases) {
    const auto decoded = Base64UrlDecode(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_NE(decoded.error().Message().find(reason), std::string::npos)
        << text << ": " << decoded.error().Message();
  }
  // "QQ" differs from the refused "QR" just in the four leftover bits, 0000 against 0001.
  EXPECT_EQ(Base64UrlDecode("QQ").value(), "A");
}

}  // namespace
}  // namespace jwt
