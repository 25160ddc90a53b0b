/*
 * Checks both directions of the text format: MakeArgs and FormatTimestamp on the way to the
 * server, ParseTimestamp on the way back. Expected times come from At, which uses chrono
 * arithmetic and neither of the functions under test, so a mistake shared by formatter and parser
 * still shows. The round trip at the end joins the two.
 */
#include "common/db/params.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/db/decode.h"

namespace db {
namespace {

using namespace std::chrono;

// The fields are UTC, and the parts left out are zero.
system_clock::time_point At(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                            int us = 0) {
  return sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s) +
         microseconds(us);
}

TEST(MakeArgsTest, EncodesEveryKindAsTextOrNull) {
  const std::vector<std::uint64_t> ids = {3, 5};
  // The largest unsigned value would come out as -1 if it passed through a signed type.
  const Args args = MakeArgs(std::numeric_limits<std::uint64_t>::max(), std::int64_t{-7}, "text",
                             std::string("it's"), std::string_view("view"), true, false,
                             NullString{}, NullString{"", true}, NullString{"x", true},
                             std::optional<int>{}, At(2024, 2, 29, 13, 45, 7, 123456), ids);
  // Thirteen arguments give fourteen parameters, because `ids` adds one for each element. The
  // quote in "it's" stays as it is, and a valid empty NullString gives "" where an invalid one
  // gives NULL.
  const Args expected = {"18446744073709551615",
                         "-7",
                         "text",
                         "it's",
                         "view",
                         "true",
                         "false",
                         std::nullopt,
                         "",
                         "x",
                         std::nullopt,
                         "2024-02-29 13:45:07.123456+00",
                         "3",
                         "5"};
  EXPECT_EQ(args, expected);
}

TEST(TimestampTest, FormatsUtcWithMicroseconds) {
  EXPECT_EQ(FormatTimestamp(system_clock::time_point{}), "1970-01-01 00:00:00.000000+00");
  // One microsecond before the epoch must fall on the previous day, with a time of day that is not
  // negative.
  EXPECT_EQ(FormatTimestamp(At(1969, 12, 31, 23, 59, 59, 999999)), "1969-12-31 23:59:59.999999+00");
  EXPECT_EQ(FormatTimestamp(At(1700, 3, 1, 12)), "1700-03-01 12:00:00.000000+00");
}

TEST(TimestampTest, ParsesServerOutput) {
  struct Case {
    const char* text;
    system_clock::time_point want;
  };
  // An offset is subtracted to reach UTC: 13:45 at +05:30 is 08:15, and 01:00 at -03 is 04:00. The
  // offset with seconds also crosses into the previous year.
  const Case cases[] = {
      {"2024-05-01 13:45:00+00", At(2024, 5, 1, 13, 45)},
      {"2024-05-01 13:45:00.25+00", At(2024, 5, 1, 13, 45, 0, 250000)},
      {"2024-05-01 13:45:00.000001+00", At(2024, 5, 1, 13, 45, 0, 1)},
      {"2024-05-01 13:45:00+05:30", At(2024, 5, 1, 8, 15)},
      {"2024-05-01 01:00:00-03", At(2024, 5, 1, 4)},
      {"1900-01-01 00:00:00+00:19:32", At(1899, 12, 31, 23, 40, 28)},
      {"2024-05-01 13:45:00", At(2024, 5, 1, 13, 45)},
      {"2024-03-10", At(2024, 3, 10)},
      {"1700-03-01 12:00:00+00", At(1700, 3, 1, 12)},
  };
  for (const Case& c : cases) {
    auto parsed = ParseTimestamp(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, c.want) << c.text;
  }
}

TEST(TimestampTest, RefusesWhatIsNotAPointInTime) {
  // The texts fail at different steps: "infinity" at the first digit, "2024-02-30" at the calendar
  // check, the "T" where a space is needed, ".+00" for lack of fraction digits and 25 at the hour
  // limit.
  for (const char* text : {"", "infinity", "-infinity", "2024-13-01", "2024-02-30",
                           "2024-05-01T13:45:00Z", "2024-05-01 13:45", "2024-05-01 13:45:00+",
                           "2024-05-01 13:45:00.+00", "2024-05-01 25:00:00", "yesterday"}) {
    EXPECT_FALSE(ParseTimestamp(text)) << text;
  }
}

// The clock covers the years 1677 to 2262; a date outside is refused rather
// than wrapped around into another one.
TEST(TimestampTest, RefusesWhatTheClockCannotHold) {
  // All are well formed, so they pass the syntax steps and fail at the range comparison. The BC
  // date becomes year -43, and a five-digit year is read whole.
  for (const char* text :
       {"0001-01-01 00:00:00+00", "1500-06-01 00:00:00+00", "0044-03-15 00:00:00+00 BC",
        "2300-01-01 00:00:00+00", "12345-01-01 00:00:00+00"}) {
    auto parsed = ParseTimestamp(text);
    ASSERT_FALSE(parsed) << text;
    // A syntax error would fail the parse as well, so the message is what tells the two apart.
    EXPECT_NE(parsed.error().Message().find("out of range"), std::string::npos) << text;
  }
}

// Exact equality holds because the inputs are whole microseconds; the formatter drops finer
// digits.
TEST(TimestampTest, RoundTrips) {
  for (const auto t : {At(2024, 1, 2, 3, 4, 5, 6), At(1999, 12, 31, 23, 59, 59, 999999),
                       system_clock::time_point{}}) {
    auto parsed = ParseTimestamp(FormatTimestamp(t));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, t);
  }
}

}  // namespace
}  // namespace db
