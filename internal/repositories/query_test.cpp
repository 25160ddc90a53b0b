/*
 * Pins the exact text and argument order the four builders produce, and the parts they refuse.
 * Nothing is sent to a database; every check reads the result of Build.
 */
#include "internal/repositories/query.h"

#include <gtest/gtest.h>

#include <string>

namespace repositories {
namespace {

TEST(QueryTest, NumbersPlaceholdersAcrossTheStatement) {
  auto update = UpdateQuery()
                    .Table("t")
                    .Set("a", "1")
                    .Set("b", std::nullopt)
                    .Where("id = ?", db::MakeArgs(7))
                    .Where("x IN (" + Placeholders(2) + ")", db::MakeArgs(8, 9))
                    .Build();
  ASSERT_TRUE(update) << update.error().Message();
  // Numbering runs on from SET through both conditions: two assignments take $1 and $2, the id $3
  // and the IN list $4 and $5.
  EXPECT_EQ(update->text, "UPDATE t SET a = $1, b = $2 WHERE id = $3 AND x IN ($4,$5)");
  // The null keeps its place as the second argument; dropping it would shift every later value by
  // one. Integers are collected as text, 7 as "7".
  EXPECT_EQ(update->args, (db::Args{"1", std::nullopt, "7", "8", "9"}));

  auto insert = InsertQuery()
                    .Into("t")
                    .Columns({"a", "b"})
                    .Values(db::MakeArgs(1, 2))
                    .Values(db::MakeArgs(3, 4))
                    .Values(db::MakeArgs(5, 6))
                    .Suffix("RETURNING id")
                    .Build();
  ASSERT_TRUE(insert);
  // Three rows of two columns use up $1 to $6, and the suffix follows after a space.
  EXPECT_EQ(insert->text, "INSERT INTO t (a,b) VALUES ($1,$2),($3,$4),($5,$6) RETURNING id");
  EXPECT_EQ(insert->args.size(), 6u);

  auto select = SelectQuery()
                    .Columns({"a", "b"})
                    .From("t")
                    .Where("a = ?", db::MakeArgs("x"))
                    .OrderBy("b DESC")
                    .Limit(1)
                    .Build();
  ASSERT_TRUE(select);
  // The limit stands in the text itself, so "x" is the only argument.
  EXPECT_EQ(select->text, "SELECT a, b FROM t WHERE a = $1 ORDER BY b DESC LIMIT 1");

  // A delete without conditions is a valid statement, not a refused one.
  auto remove = DeleteQuery().From("t").Build();
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->text, "DELETE FROM t");
  EXPECT_TRUE(remove->args.empty());
}

TEST(QueryTest, RefusesPartsThatMakeNoStatement) {
  // Each entry leaves out or miscounts one part and keeps the others valid, apart from the last,
  // which has no parts at all.
  const std::pair<const char*, errors::Result<Statement>> cases[] = {
      {"select without columns", SelectQuery().From("t").Build()},
      {"select without table", SelectQuery().Columns({"a"}).Build()},
      {"condition with too few arguments",
       SelectQuery().Columns({"a"}).From("t").Where("a = ? AND b = ?", db::MakeArgs(1)).Build()},
      {"condition with too many arguments",
       DeleteQuery().From("t").Where("a = 1", db::MakeArgs(1)).Build()},
      {"insert without values", InsertQuery().Into("t").Columns({"a"}).Build()},
      {"insert row of the wrong width",
       InsertQuery().Into("t").Columns({"a", "b"}).Values(db::MakeArgs(1)).Build()},
      {"insert without columns", InsertQuery().Into("t").Values(db::MakeArgs(1)).Build()},
      {"update without assignments", UpdateQuery().Table("t").Where("id = 1").Build()},
      {"delete without table", DeleteQuery().Build()},
  };
  for (const auto& [name, built] : cases) {
    EXPECT_FALSE(built) << name;
  }
  // The message comes from the insert's own width check, which names the row, and not from the
  // placeholder count.
  EXPECT_EQ(
      InsertQuery().Into("t").Columns({"a", "b"}).Values(db::MakeArgs(1)).Build().error().Message(),
      "insert row 1 has 1 values for 2 columns");
  // Where defaults to no arguments, so a forgotten one compiles and is caught only by Build.
  EXPECT_EQ(DeleteQuery().From("t").Where("a = ?").Build().error().Message(),
            "\"a = ?\" has 1 placeholders for 0 arguments");
}

}  // namespace
}  // namespace repositories
