/*
 * Checks base64 in both directions against fixed pairs covering each padding length, and then
 * malformed input.
 */
#include "common/text/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace text {
namespace {

TEST(Base64, RoundTripsAndMatchesKnownTexts) {
  const std::vector<std::pair<std::string, std::string>> known = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"Username:", "VXNlcm5hbWU6"},
      {std::string("\xff\x00\x80", 3), "/wCA"}};
  for (const auto& [plain, encoded] : known) {
    EXPECT_EQ(Base64Encode(plain), encoded);
    EXPECT_EQ(Base64Decode(encoded), plain);
  }
}

TEST(Base64, RejectsWhatIsNotPaddedBase64) {
  // In order: two wrong lengths, padding too early in a group, a foreign character, padding before
  // the last group, and data after padding.
  for (const std::string bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm=v"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace text
