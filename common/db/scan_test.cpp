/*
 * Checks how text cells of a result set become typed values: in lists, in single records, in plain
 * scalars and through Row::Scan. Each test builds its rows in memory with MemoryRows, hands a
 * local variable to a destination, fills it, and then looks at that variable, so no server is
 * needed. Failures are compared by their full message, which makes the error wording part of what
 * is tested.
 */
#include "common/db/scan.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/null_string.h"

namespace db {
namespace {

// Has a field for each conversion under test: unsigned integer, text, nullable text, boolean,
// point in time and optional integer. Name and At have no way to hold NULL, while Note and Count
// do.
struct Item {
  std::uint64_t ID = 0;
  std::string Name;
  NullString Note;
  bool Active = false;
  std::chrono::system_clock::time_point At;
  std::optional<std::int64_t> Count;
  // Runs in step with the member list of BOOST_DESCRIBE_STRUCT below: "is_active" is the fourth
  // name and Active the fourth member. A new field needs an entry at the same position in both.
  static constexpr std::array<std::string_view, 6> kColumns = {"id",        "name", "note",
                                                               "is_active", "at",   "count"};
};
BOOST_DESCRIBE_STRUCT(Item, (), (ID, Name, Note, Active, At, Count))

using Cells = MemoryRows::Row;

// Gives a record a recognisable ID, so that a test can see whether a failed read changed it.
Item ItemWithID(std::uint64_t id) {
  Item item;
  item.ID = id;
  return item;
}

TEST(ScanTest, MapsColumnsToFieldsByName) {
  // Columns in another order than the fields, and not all of them.
  const MemoryRows rows(
      {"name", "is_active", "id", "note", "count"},
      {Cells{"first", "t", "1", std::nullopt, "-3"}, Cells{"second", "f", "2", "", std::nullopt}});
  // "at" is absent from the columns, which is no error: a field without a column does not fail the
  // read.
  std::vector<Item> items;
  ListDestination<Item> into(items);
  ASSERT_TRUE(into.Fill(rows));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ID, 1u);
  EXPECT_EQ(items[0].Name, "first");
  EXPECT_TRUE(items[0].Active);
  EXPECT_FALSE(items[0].Note.Valid);
  EXPECT_EQ(items[0].Count, -3);
  // An empty string is a value, not NULL: the second row's "" must give a valid note, while
  // std::nullopt in the first row gave an invalid one.
  EXPECT_EQ(items[1].Note, (NullString{"", true}));
  EXPECT_FALSE(items[1].Count.has_value());
}

// A record that names a column it does not keep takes it, NULL or not.
struct Summary {
  std::uint64_t ID = 0;
  Unread Body;
  static constexpr std::array<std::string_view, 2> kColumns = {"id", "body"};
};
BOOST_DESCRIBE_STRUCT(Summary, (), (ID, Body))

TEST(ScanTest, UnreadColumnsAreTakenAndNotKept) {
  // The same column holds text in one row and NULL in the other, and neither may fail. "body" also
  // comes before "id", so a cell that was not consumed properly would show up in the ID.
  const MemoryRows rows({"body", "id"}, {Cells{"a whole text", "1"}, Cells{std::nullopt, "2"}});
  std::vector<Summary> summaries;
  ListDestination<Summary> into(summaries);
  ASSERT_TRUE(into.Fill(rows));
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].ID, 1u);
  EXPECT_EQ(summaries[1].ID, 2u);
}

// A list that keeps only its first rows reads no others: a row past the
// limit that could not be decoded costs nothing.
TEST(ScanTest, AListOfTheFirstRowsReadsNoOthers) {
  // The id "x" is no integer, so the third row fails as soon as it is decoded. The limits 0, 1 and
  // 2 all stop before it.
  const MemoryRows rows({"id", "name"}, {Cells{"1", "a"}, Cells{"2", "b"}, Cells{"x", "c"}});
  // Each pair is a limit and the ids expected under it. A limit of 0 means no rows at all, not an
  // unlimited list.
  const std::pair<std::size_t, std::vector<std::uint64_t>> cases[] = {
      {0, {}}, {1, {1}}, {2, {1, 2}}};
  for (const auto& [at_most, ids] : cases) {
    std::vector<Item> items;
    ListDestination<Item> into(items, at_most);
    ASSERT_TRUE(into.Fill(rows)) << at_most;
    std::vector<std::uint64_t> got;
    for (const Item& item : items) got.push_back(item.ID);
    EXPECT_EQ(got, ids) << at_most;
  }
  // Without a limit the third row is reached, which proves that the cases above passed because of
  // their limits and not because "x" is accepted.
  std::vector<Item> all;
  ListDestination<Item> every(all);
  EXPECT_FALSE(every.Fill(rows)) << "the third row's id does not decode";
}

// Runs each bad row through both a list and a single record: the two must report the same message
// and leave their target as it was.
TEST(ScanTest, RefusesRowsThatDoNotFit) {
  struct Case {
    const char* name;
    std::vector<std::string> columns;
    Cells cells;
    std::string message;
  };
  // The two bad ids fail differently. "-1" is a syntax error because the field is unsigned, while
  // 18446744073709551616 is 2^64, one more than a std::uint64_t can hold, so it is well formed but
  // out of range.
  const std::vector<Case> cases = {
      {"column without a field",
       {"id", "meta_description"},
       {"1", "x"},
       "missing destination field for result column \"meta_description\""},
      {"NULL into text",
       {"name"},
       {std::nullopt},
       "scan error on column \"name\": NULL cannot be stored in a non-nullable field"},
      {"NULL into a point in time",
       {"at"},
       {std::nullopt},
       "scan error on column \"at\": NULL cannot be stored in a non-nullable field"},
      {"negative id",
       {"id"},
       {"-1"},
       "scan error on column \"id\": converting \"-1\" to an integer: invalid syntax"},
      {"id out of range",
       {"id"},
       {"18446744073709551616"},
       "scan error on column \"id\": converting \"18446744073709551616\" to an integer: out of "
       "range"},
      {"not a boolean",
       {"is_active"},
       {"yes"},
       "scan error on column \"is_active\": converting \"yes\" to a boolean: invalid syntax"},
      {"not a time",
       {"at"},
       {"soon"},
       "scan error on column \"at\": converting \"soon\" to a point in time: invalid syntax"},
  };
  for (const Case& c : cases) {
    const MemoryRows rows(c.columns, {c.cells});
    // The list starts with one element, so both clearing it and appending a half-read row would
    // change its size.
    std::vector<Item> items = {ItemWithID(9)};
    ListDestination<Item> list(items);
    auto listed = list.Fill(rows);
    ASSERT_FALSE(listed) << c.name;
    EXPECT_EQ(listed.error().Message(), c.message) << c.name;
    EXPECT_EQ(items.size(), 1u) << c.name << ": a failed read must leave the list alone";

    // No case supplies the id 9. In the first case the id cell "1" is valid by itself, so an ID of
    // 1 afterwards would mean that the record was written before the unknown column was noticed.
    Item item = ItemWithID(9);
    RecordDestination<Item> one(item);
    auto got = one.Fill(rows);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.message) << c.name;
    EXPECT_EQ(item.ID, 9u) << c.name;
  }
}

// One record needs a row, so an empty result is an error there; for a list it is a success with
// nothing in it.
TEST(ScanTest, NoRowIsTheNoRowsErrorForOneRecordOnly) {
  const MemoryRows empty({"id"}, {});
  Item item;
  RecordDestination<Item> one(item);
  auto got = one.Fill(empty);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "sql: no rows in result set");
  // Callers test for the kind and not the text, so the kind has to survive being wrapped in
  // another message.
  EXPECT_TRUE(errors::Is(errors::Wrap(got.error(), "get"), kErrNoRows));

  std::vector<Item> items;
  ListDestination<Item> list(items);
  EXPECT_TRUE(list.Fill(empty));
  EXPECT_TRUE(items.empty());
}

// A scalar has no column names to match, so the result must have exactly one column, whatever it
// is called. The ids 4 and 2 also show that rows keep their order.
TEST(ScanTest, ScalarsTakeOneColumn) {
  std::vector<std::uint64_t> ids;
  ListDestination<std::uint64_t> list(ids);
  ASSERT_TRUE(list.Fill(MemoryRows({"id"}, {Cells{"4"}, Cells{"2"}})));
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 2}));

  std::string text;
  RecordDestination<std::string> one(text);
  auto got = one.Fill(MemoryRows({"a", "b"}, {Cells{"x", "y"}}));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the result has 2 columns but 1 destination was given");
}

TEST(RowTest, ScanReportsStatementNoRowAndConversionErrors) {
  // A Row can be built from the error of a failed statement. Scan then returns that error, even
  // when it is called without destinations.
  EXPECT_EQ(Row(errors::Error("ERROR: boom")).Scan().error().Message(), "ERROR: boom");

  std::int64_t n = 0;
  auto none =
      Row(std::make_shared<MemoryRows>(std::vector<std::string>{"count"}, std::vector<Cells>{}))
          .Scan(n);
  ASSERT_FALSE(none);
  EXPECT_TRUE(errors::Is(none.error(), kErrNoRows));

  // This one row is scanned three times, so a Scan that fails must not use it up.
  const Row row(std::make_shared<MemoryRows>(std::vector<std::string>{"count", "name"},
                                             std::vector<Cells>{Cells{"12", std::nullopt}}));
  std::string name;
  // The number of destinations has to equal the number of columns; a surplus column is not dropped
  // silently.
  EXPECT_EQ(row.Scan(n).error().Message(), "the result has 2 columns but 1 destination was given");
  auto null_name = row.Scan(n, name);
  ASSERT_FALSE(null_name);
  EXPECT_EQ(null_name.error().Message(),
            "scan error on column \"name\": NULL cannot be stored in a non-nullable field");
  // Starts out valid, because a default NullString could pass the last check without Scan having
  // written to it. NULL must reset Valid.
  NullString maybe_name{"stale", true};
  ASSERT_TRUE(row.Scan(n, maybe_name));
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(maybe_name.Valid);
}

}  // namespace
}  // namespace db
