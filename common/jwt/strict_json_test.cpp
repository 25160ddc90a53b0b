/*
 * Runs ParseObjectStrict on accepted, repeated-name and malformed texts, and checks the exact
 * message of each refusal.
 */
#include "common/jwt/strict_json.h"

#include <gtest/gtest.h>

namespace jwt {
namespace {

TEST(ParseObjectStrictTest, KeepsMembersInOrder) {
  // "b" occurs four times here but never twice in one object, so nothing is refused.
  const auto object = ParseObjectStrict(R"({"b":1,"a":{"b":2},"c":[{"b":3},{"b":4}]})");
  ASSERT_TRUE(object) << object.error().Message();
  ASSERT_EQ(object->size(), 3u);
  EXPECT_EQ(object->begin()->key(), "b");
  EXPECT_EQ(object->at("a").at("b"), 2);
}

TEST(ParseObjectStrictTest, RefusesRepeatedNamesAtAnyDepth) {
  // The last text repeats a name with an equal value, which is still refused.
  for (const char* text : {
           R"({"a":1,"a":2})",
           R"({"a":1,"\u0061":2})",  // the same name once decoded
           R"({"x":{"a":1,"b":2,"a":3}})",
           R"({"x":[{"a":1,"a":1}]})",
       }) {
    const auto object = ParseObjectStrict(text);
    ASSERT_FALSE(object) << text;
    EXPECT_EQ(object.error().Message(), "duplicate member name") << text;
  }
}

TEST(ParseObjectStrictTest, RefusesWhatIsNotOneObject) {
  // A well-formed array or string gets its own message; empty, cut-off or trailing text counts as
  // invalid JSON.
  const std::pair<const char*, const char*> cases[] = {
      {"[1,2]", "not a JSON object"}, {"\"text\"", "not a JSON object"},
      {"{\"a\":", "invalid JSON"},    {"", "invalid JSON"},
      {"{} {}", "invalid JSON"},      {"{\"a\":1,}", "invalid JSON"},
  };
  for (const auto& [text, reason] : cases) {
    const auto object = ParseObjectStrict(text);
    ASSERT_FALSE(object) << text;
    EXPECT_EQ(object.error().Message(), reason) << text;
  }
}

}  // namespace
}  // namespace jwt
