#include "internal/handlers/public/documents.h"

#include <gtest/gtest.h>

namespace handler {
namespace {

using namespace std::chrono_literals;
using Clock = CachedDocuments::Clock;

CachedDocuments::Body Body(std::string text) {
  return web::Representation::Make(std::move(text), "application/xml");
}

std::string Text(const CachedDocuments::Body& body) { return body ? body->Bytes() : "(none)"; }

TEST(CachedDocumentsTest, EachNameKeepsItsOwnBodyAndAge) {
  const Clock::time_point t0{};
  const Documents one = CachedDocuments::With(nullptr, "http://a", Body("A"), t0, 10s);
  ASSERT_TRUE(one);
  const Documents two = CachedDocuments::With(one, "http://b", Body("B"), t0 + 6s, 10s);
  ASSERT_TRUE(two);
  EXPECT_EQ(Text(two->Find("http://a", t0 + 6s, 10s)), "A");
  EXPECT_EQ(Text(two->Find("http://b", t0 + 6s, 10s)), "B");
  EXPECT_EQ(two->Find("http://c", t0 + 6s, 10s), nullptr);
  // Storing b again did not make a younger.
  EXPECT_EQ(two->Find("http://a", t0 + 10s, 10s), nullptr);
  EXPECT_EQ(Text(two->Find("http://b", t0 + 10s, 10s)), "B");
  // A table stays as it was built.
  EXPECT_EQ(one->Find("http://b", t0 + 6s, 10s), nullptr);
}

TEST(CachedDocumentsTest, AFullTableKeepsNoNewNameUntilItsDocumentsAge) {
  const Clock::time_point t0{};
  Documents table;
  for (std::size_t i = 0; i < CachedDocuments::kMaxDocuments; ++i) {
    table = CachedDocuments::With(table, "http://h" + std::to_string(i), Body("x"), t0, 10s);
    ASSERT_TRUE(table) << i;
  }
  EXPECT_EQ(CachedDocuments::With(table, "http://new", Body("n"), t0 + 1s, 10s), nullptr);
  // A name it holds is replaced, not added.
  EXPECT_TRUE(CachedDocuments::With(table, "http://h0", Body("y"), t0 + 1s, 10s));
  const Documents later = CachedDocuments::With(table, "http://new", Body("n"), t0 + 10s, 10s);
  ASSERT_TRUE(later);
  EXPECT_EQ(Text(later->Find("http://new", t0 + 10s, 10s)), "n");
}

TEST(CachedDocumentsTest, NoLifetimeKeepsNothingAnswerable) {
  const Documents table = CachedDocuments::With(nullptr, "http://a", Body("A"), {}, 0s);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->Find("http://a", {}, 0s), nullptr);
}

}  // namespace
}  // namespace handler
