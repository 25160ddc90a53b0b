// The migrations the binaries carry: every file parses, and the versions run
// from 1 without a gap, so a file lost in a merge cannot go unnoticed.
#include "db/migrations.h"

#include <gtest/gtest.h>

namespace migrations {
namespace {

TEST(MigrationsTest, EmbeddedFilesParseAndNumberFromOneWithoutGaps) {
  auto all = All();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_FALSE(all->empty());
  EXPECT_EQ(all->front().name, "initial");
  for (std::size_t i = 0; i < all->size(); ++i) {
    EXPECT_EQ((*all)[i].version, static_cast<int>(i + 1)) << (*all)[i].name;
    EXPECT_FALSE((*all)[i].sql.empty()) << (*all)[i].name;
  }
  EXPECT_NE(all->front().sql.find("CREATE TABLE IF NOT EXISTS article"), std::string::npos);
}

}  // namespace
}  // namespace migrations
