// Values read from C++ records in place: field types, ownership of what
// was read, and the text forms that printing uses.
#include "common/view/value.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/describe.hpp>

#include "common/view/escape.h"

namespace view {
namespace {

struct Author {
  std::string Name;
};
// The order listed here is the field order of the described type, so it also decides how a record
// prints: Author{"Ann"} gives "{Ann}".
BOOST_DESCRIBE_STRUCT(Author, (), (Name))

struct Post {
  std::uint64_t ID = 0;
  int Rank = 0;
  bool Draft = false;
  double Score = 0;
  std::string Title;
  // Left unset by SamplePost, so the test can see an empty optional read as null.
  std::optional<std::string> Subtitle;
  std::chrono::system_clock::time_point Published;
  Author By;
  std::shared_ptr<const Author> Editor;
  std::vector<std::string> Tags;
  std::map<std::uint64_t, bool> Active;
  std::map<std::string, int> Counts;
  Value Extra;
};
// A member is reachable through Value::Field only if it is listed here, so a new member of Post
// must be added to this list as well.
BOOST_DESCRIBE_STRUCT(Post, (),
                      (ID, Rank, Draft, Score, Title, Subtitle, Published, By, Editor, Tags, Active,
                       Counts, Extra))

Post SamplePost() {
  using namespace std::chrono;
  Post post;
  post.ID = 42;
  post.Rank = -1;
  post.Draft = true;
  post.Score = 0.25;
  post.Title = "Hello";
  // Two seconds before midnight on a leap day. Read at offset zero the Day is 29; an offset of two
  // seconds or more would already give March 1.
  post.Published = sys_days(year(2024) / 2 / 29) + 23h + 59min + 58s;
  post.By = {"Ann"};
  post.Editor = std::make_shared<const Author>(Author{"Bob"});
  post.Tags = {"a", "b"};
  // Written with 7 first on purpose: the map sorts its keys, and the JSON test expects 3 before 7.
  post.Active = {{7, true}, {3, false}};
  post.Counts = {{"x", 1}};
  post.Extra = Value(List{Value("e")});
  return post;
}

// Uses EXPECT rather than ASSERT because the function returns a value. A failed read is recorded
// and gives null, and since a field of null is null, nested calls such as Get(Get(post, "By"),
// "Name") carry on. The error is read only when the check fails.
Value Get(const Value& v, std::string_view name) {
  auto field = v.Field(name);
  EXPECT_TRUE(field) << name << ": " << field.error().Message();
  return field ? *field : Value();
}

TEST(RecordValue, ReadsEveryFieldKind) {
  const Value post = Value::Record(SamplePost());
  EXPECT_EQ(Get(post, "ID").kind(), Kind::kUint);
  EXPECT_EQ(Get(post, "ID").AsUint(), 42u);
  EXPECT_EQ(Get(post, "Rank").AsInt(), -1);
  EXPECT_TRUE(Get(post, "Draft").AsBool());
  EXPECT_EQ(Get(post, "Score").AsDouble(), 0.25);
  EXPECT_EQ(Get(post, "Title").AsText(), "Hello");
  EXPECT_TRUE(Get(post, "Subtitle").IsNull());
  EXPECT_EQ(Get(Get(post, "Published"), "Day").AsInt(), 29);
  EXPECT_EQ(Get(Get(post, "By"), "Name").AsText(), "Ann");
  EXPECT_EQ(Get(Get(post, "Editor"), "Name").AsText(), "Bob");
  EXPECT_EQ(Get(post, "Tags").Element(1).AsText(), "b");
  EXPECT_TRUE(Get(post, "Active").Lookup("7").AsBool());
  // The entry for 3 holds false, and AsBool gives false for null too, so the kind is what tells a
  // found entry from a missing one.
  EXPECT_TRUE(Get(post, "Active").Lookup("3").kind() == Kind::kBool);
  // "x7" does not parse as an unsigned key, which counts as a missing entry and not as an error.
  EXPECT_TRUE(Get(post, "Active").Lookup("x7").IsNull());
  EXPECT_EQ(Get(post, "Counts").Lookup("x").AsInt(), 1);
  EXPECT_EQ(Get(post, "Extra").Element(0).AsText(), "e");

  auto unknown = post.Field("Nope");
  // ASSERT ends the test here if the read succeeded, since there would be no error to inspect
  // below.
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error().Message(), ::testing::HasSubstr("has no field Nope"));
}

TEST(RecordValue, WhatWasReadKeepsTheRecordAlive) {
  Value title;
  Value tags;
  {
    // The only direct handle on the record dies with this block, so the reads after it work only
    // if title and tags share ownership of the record.
    const Value post = Value::Record(SamplePost());
    title = Get(post, "Title");
    tags = Get(post, "Tags");
  }
  EXPECT_EQ(title.AsText(), "Hello");
  EXPECT_EQ(tags.Element(0).AsText(), "a");

  Value second;
  {
    const Value list = Value::RecordList(std::vector<Author>{{"x"}, {"y"}});
    // Takes the second element so that the kept pointer is not the start of the shared allocation;
    // that one element must keep the whole vector alive.
    second = list.Element(1);
  }
  EXPECT_EQ(Get(second, "Name").AsText(), "y");
}

// Records whose texts view storage beside them: the list's owner keeps both,
// so what was read stays valid once the caller has let go.
struct Byline {
  std::string_view Name;
};
BOOST_DESCRIBE_STRUCT(Byline, (), (Name))

TEST(RecordValue, AListKeepsWhatItsOwnerKeeps) {
  struct Viewed {
    std::string storage;
    std::vector<Byline> records;
  };
  Value name;
  {
    auto viewed = std::make_shared<Viewed>();
    viewed->storage = std::string(64, 'n');
    viewed->records.push_back({viewed->storage});
    const Value list =
        Value::RecordList(std::shared_ptr<const std::vector<Byline>>(viewed, &viewed->records));
    name = Get(list.Element(0), "Name");
    EXPECT_EQ(name.AsText().data(), viewed->storage.data());
  }
  EXPECT_EQ(name.AsText(), std::string(64, 'n'));
  EXPECT_TRUE(Value::RecordList(std::shared_ptr<const std::vector<Byline>>()).IsNull());
}

TEST(RecordValue, SharesTheRecordInsteadOfCopying) {
  auto post = std::make_shared<const Post>(SamplePost());
  const Value value = Value::Record(post);
  // Equal data pointers show that the text is borrowed from the record's own string; equal
  // contents alone would also pass for a copy.
  EXPECT_EQ(Get(value, "Title").AsText().data(), post->Title.data());
  // The temporary Value from the line above is gone by now, so its share of the ownership is no
  // longer counted.
  EXPECT_EQ(post.use_count(), 2);  // ours and the value's
}

TEST(ValueText, FormsUsedForPrinting) {
  using namespace std::chrono;
  struct Case {
    Value value;
    const char* want;
  };
  // In the first time case 03:04:05.6 UTC less 90 minutes prints as 01:34:05.6, with the
  // fraction's trailing zeros dropped. The two range cases need the offset applied without
  // overflowing the clock's 64-bit count: one hour before the minimum, 00:12:43 on September 21,
  // falls on September 20.
  const Case cases[] = {
      {Value(), ""},
      {Value(true), "true"},
      {Value(-12), "-12"},
      {Value(std::uint64_t{18446744073709551615u}), "18446744073709551615"},
      {Value(0.1), "0.1"},
      {Value(1e21), "1e+21"},
      {Value(SafeHtml{"<b>"}), "<b>"},
      {Value(Time{sys_days(year(2024) / 1 / 2) + 3h + 4min + 5s + 600ms, -minutes(90)}),
       "2024-01-02T01:34:05.6-01:30"},
      {Value(Time{sys_days(year(2024) / 1 / 2), seconds(0)}), "2024-01-02T00:00:00Z"},
      // The ends of the clock's range, moved past them by the offset.
      {Value(Time{system_clock::time_point::min(), -hours(1)}),
       "1677-09-20T23:12:43.145224192-01:00"},
      {Value(Time{system_clock::time_point::max(), hours(1)}),
       "2262-04-12T00:47:16.854775807+01:00"},
      {Value(List{Value(1), Value("a")}), "[1 a]"},
      {Value(Map{{"b", Value(2)}, {"a", Value(List{})}}), "map[a:[] b:2]"},
      {Value::Record(Author{"Ann"}), "{Ann}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.ToText(), c.want);
}

TEST(ValueText, JsonOfMapsWithNumericKeys) {
  std::string out;
  const Post post = SamplePost();
  // JSON object keys must be strings, so the integer keys come out quoted, in ascending numeric
  // order.
  AppendJson(out, Value::Record(post).Field("Active").value());
  EXPECT_EQ(out, "{\"3\":false,\"7\":true}");
}

}  // namespace
}  // namespace view
