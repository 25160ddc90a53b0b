#include "common/db/migrate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace db {
namespace {

TEST(ParseMigrationTest, ReadsVersionNameAndMarker) {
  struct Case {
    std::string file_name;
    std::string text;
    std::optional<int> version;  // std::nullopt: refused
    std::string name{};
    bool compatible = false;
  };
  const Case cases[] = {
      {"0001_initial.sql", "CREATE TABLE a (id int);", 1, "initial"},
      {"0012_site_settings.sql", "-- compatible: older servers run on this schema\nSELECT 1;", 12,
       "site_settings", true},
      {"00007_pages_v2.sql", "-- adds pages\n-- compatible: yes\nSELECT 1;", 7, "pages_v2", true},
      // The marker must open a line; quoted or indented it is not one.
      {"0003_x.sql", "SELECT '-- compatible: no';\n  -- compatible: no", 3, "x", false},
      {"001_short.sql", "", std::nullopt},
      {"0000_zero.sql", "", std::nullopt},
      {"abcd_letters.sql", "", std::nullopt},
      {"0004-dash.sql", "", std::nullopt},
      {"0004_.sql", "", std::nullopt},
      {"0004_Upper.sql", "", std::nullopt},
      {"0004_name.txt", "", std::nullopt},
      {"0004_name.sql.bak", "", std::nullopt},
      {"99999999999_huge.sql", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = ParseMigration({c.file_name, c.text});
    if (!c.version) {
      ASSERT_FALSE(parsed) << c.file_name;
      EXPECT_NE(parsed.error().Message().find(c.file_name), std::string::npos)
          << parsed.error().Message();
      continue;
    }
    ASSERT_TRUE(parsed) << c.file_name << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->version, *c.version) << c.file_name;
    EXPECT_EQ(parsed->name, c.name) << c.file_name;
    EXPECT_EQ(parsed->compatible, c.compatible) << c.file_name;
    EXPECT_EQ(parsed->sql, c.text) << c.file_name;
  }
}

TEST(ParseMigrationsTest, SortsByVersionAndRefusesTwoOfOneVersion) {
  const MigrationFile files[] = {{"0010_b.sql", ""}, {"0002_a.sql", ""}, {"0003_c.sql", ""}};
  auto sorted = ParseMigrations(files);
  ASSERT_TRUE(sorted) << sorted.error().Message();
  std::vector<int> versions;
  for (const Migration& m : *sorted) versions.push_back(m.version);
  EXPECT_EQ(versions, (std::vector<int>{2, 3, 10}));

  const MigrationFile twice[] = {{"0002_a.sql", ""}, {"002_b.sql", ""}, {"0002_b.sql", ""}};
  EXPECT_FALSE(ParseMigrations(twice));  // 002 is refused first
  const MigrationFile same[] = {{"0002_a.sql", ""}, {"00002_b.sql", ""}};
  auto refused = ParseMigrations(same);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "two migrations of version 2: 0002_a and 0002_b");
}

}  // namespace
}  // namespace db
