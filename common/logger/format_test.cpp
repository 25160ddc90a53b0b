// Level texts, options, printf formatting, the record line and indentation.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <ctime>
#include <regex>

#include "common/logger/config.h"
#include "common/logger/json_text.h"
#include "common/logger/printf.h"
#include "common/logger/record.h"

namespace logger {
namespace {

// An offset is added to the named level: "ERROR-2" is 8 - 2 = 6 and "DEBUG-2" is -4 - 2 = -6.
// Leading zeros are accepted, but a second sign, a blank, a missing digit or a missing name makes
// the whole text invalid.
TEST(ParseLevelTest, NamesInAnyCaseWithSignedOffsets) {
  const std::vector<std::pair<std::string, std::optional<Level>>> cases = {
      {"DEBUG", -4},
      {"info", 0},
      {"Warn", 4},
      {"ERROR", 8},
      {"warn", 4},
      {"ERROR-2", 6},
      {"info+2", 2},
      {"DEBUG-2", -6},
      {"error+0", 8},
      {"INFO+02", 2},
      {"", std::nullopt},
      {"verbose", std::nullopt},
      {"INFO+", std::nullopt},
      {"INFO 2", std::nullopt},
      {" INFO", std::nullopt},
      {"INFO+-1", std::nullopt},
      {"WARNING", std::nullopt},
      {"+2", std::nullopt},
      {"INFO+99999999999", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseLevel(text), want) << text;
}

// The distance is counted from the name chosen: -1 lies 3 above DEBUG (-4), and 6 lies 2 above
// WARN (4). Below DEBUG there is no lower name, so the distance turns negative. The lowest level
// is written as a subtraction because 2147483648 does not fit a 32-bit int.
TEST(LevelTextTest, NearestNameAtOrBelowWithDistance) {
  const std::vector<std::pair<Level, std::string>> cases = {
      {kDebug, "DEBUG"}, {kInfo, "INFO"},
      {kWarn, "WARN"},   {kError, "ERROR"},
      {2, "INFO+2"},     {-1, "DEBUG+3"},
      {-6, "DEBUG-2"},   {6, "WARN+2"},
      {12, "ERROR+4"},   {-2147483647 - 1, "DEBUG-2147483644"},
  };
  for (const auto& [level, want] : cases) EXPECT_EQ(LevelText(level), want) << level;
}

TEST(NewConfigTest, StartsOffAtInformationLevel) {
  const Config config = NewConfig();
  EXPECT_FALSE(config.stdout_log_enabled);
  EXPECT_FALSE(config.file_log_enabled);
  EXPECT_FALSE(config.email_log_enabled);
  EXPECT_EQ(config.stdout_log_level, kInfo);
  EXPECT_EQ(config.file_log_level, kInfo);
  EXPECT_EQ(config.email_log_level, kInfo);
  EXPECT_EQ(config.email_max_per_minute, 10u);
  EXPECT_EQ(config.smtp_client, nullptr);
}

// Both stdout settings that appear more than once show the order at work: enabled ends as false
// because the later option wins.
TEST(NewConfigTest, AppliesOptionsInOrder) {
  ConfigOptions options;
  options.Add(WithEmailLogEnabled(true));
  options.Add(WithEmailLogLevel("error"));
  options.Add(WithEmailSubject("Blog"));
  options.Add(WithEmailRecipient("ops@example.org"));
  options.Add(WithEmailLogAddSource(true));
  options.Add(WithStdoutLogEnabled(true));
  options.Add(WithStdoutLogLevel("warn"));
  options.Add(WithStdoutLogLevel("no such level"));  // leaves warn in place
  options.Add(WithStdoutLogAddSource(true));
  options.Add(WithStdoutLogEnabled(false));
  const Config config = NewConfig(options);
  EXPECT_TRUE(config.email_log_enabled);
  EXPECT_EQ(config.email_log_level, kError);
  EXPECT_EQ(config.email_subject, "Blog");
  EXPECT_EQ(config.email_recipient, "ops@example.org");
  EXPECT_TRUE(config.email_log_add_source);
  EXPECT_FALSE(config.stdout_log_enabled);
  EXPECT_EQ(config.stdout_log_level, kWarn);
  EXPECT_TRUE(config.stdout_log_add_source);

  // An empty text names no level, so the default stays.
  EXPECT_EQ(NewConfig(WithStdoutLogLevel("")).stdout_log_level, kInfo);
  EXPECT_EQ(NewConfig(WithEmailMaxPerMinute(3)).email_max_per_minute, 3u);
  // The 0 is ignored and does not reset the limit to its default of 10.
  EXPECT_EQ(NewConfig(WithEmailMaxPerMinute(3), WithEmailMaxPerMinute(0)).email_max_per_minute, 3u);
  EXPECT_EQ(NewConfig(WithEmailLogLevel("ERROR-2"), WithStdoutLogLevel("debug")).email_log_level,
            6);
}

TEST(SprintfTest, Verbs) {
  const errors::Error err("boom");
  const std::string owned = "en";
  EXPECT_EQ(Sprintf("i18n: language %s not initialized", {owned}),
            "i18n: language en not initialized");
  EXPECT_EQ(Sprintf("%s=%d, %v, %v, %v", {"n", 42, true, err, 1.5}), "n=42, true, boom, 1.5");
  // The second number is the largest uint64_t, which would come out as -1 if it passed through a
  // signed type. %x writes a number in hexadecimal, but a text byte by byte: "AB" is 41 42.
  EXPECT_EQ(Sprintf("%d %d %x %x", {-7, uint64_t{18446744073709551615u}, 255, "AB"}),
            "-7 18446744073709551615 ff 4142");
  EXPECT_EQ(Sprintf("100%% sure", {}), "100% sure");
  EXPECT_EQ(Sprintf("no verbs", {}), "no verbs");
  // From here on the format and the arguments disagree. The mistake is written into the result, so
  // a bad log call still yields a readable message.
  EXPECT_EQ(Sprintf("%s and %s", {"one"}), "one and %!s(MISSING)");
  EXPECT_EQ(Sprintf("%s", {"a", 2, "c"}), "a%!(EXTRA 2, c)");
  EXPECT_EQ(Sprintf("%d", {"text"}), "%!d(text)");
  EXPECT_EQ(Sprintf("%q", {"x"}), "%!q(x)");
  EXPECT_EQ(Sprintf("ends with %", {}), "ends with %!(NOVERB)");
}

// Sets TZ for one test and restores it after.
class ScopedTimeZone {
 public:
  // TZ belongs to the whole process, and the C library picks up a change when tzset runs, so both
  // the constructor and the destructor call it after touching the variable.
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied at once because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
      setenv("TZ", old_->c_str(), 1);
    } else {
      // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread of the test reads it meanwhile
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which differs from being set to an empty text; the
  // destructor then removes the variable.
  std::optional<std::string> old_;
};

// The cast is needed where the system clock ticks more coarsely than nanoseconds, since that
// conversion is not implicit. It would then drop the finest digits.
std::chrono::system_clock::time_point At(int64_t seconds, int64_t nanos) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(FormatTimeTest, FractionDigitsAsNeededAndLocalOffset) {
  constexpr int64_t k2024 = 1704164645;  // 2024-01-02T03:04:05Z
  {
    const ScopedTimeZone zone("XYZ-3");  // three hours east of UTC, no tzdata needed
    EXPECT_EQ(FormatTime(At(k2024, 0)), "2024-01-02T06:04:05+03:00");
    // Trailing zeros of the fraction are dropped: 500000000 ns gives ".5" and 1000 ns gives
    // ".000001", while a whole second has no fraction at all.
    EXPECT_EQ(FormatTime(At(k2024, 123456789)), "2024-01-02T06:04:05.123456789+03:00");
    EXPECT_EQ(FormatTime(At(k2024, 500000000)), "2024-01-02T06:04:05.5+03:00");
    EXPECT_EQ(FormatTime(At(k2024, 1000)), "2024-01-02T06:04:05.000001+03:00");
  }
  {
    // In a TZ text a plus sign means west of UTC, so 03:04:05 less 5:30 falls on the evening
    // before, at 21:34:05.
    const ScopedTimeZone zone("ABC+5:30");
    EXPECT_EQ(FormatTime(At(k2024, 0)), "2024-01-01T21:34:05-05:30");
  }
  {
    const ScopedTimeZone zone("UTC0");
    EXPECT_EQ(FormatTime(At(k2024, 250000000)), "2024-01-02T03:04:05.25Z");
    // One second before the epoch must give the last second of 1969, so times with a negative
    // count are covered too.
    EXPECT_EQ(FormatTime(At(-1, 0)), "1969-12-31T23:59:59Z");
  }
}

// Checks that a record is a single line, with its only newline at the end, then parses it. EXPECT
// is used because the ASSERT macros cannot return from a function with a result.
boost::json::object ParseLine(const std::string& line) {
  EXPECT_TRUE(line.ends_with("}\n")) << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  return boost::json::parse(line).as_object();
}

// Lists the names in the order they stand in the text, so a test can compare the order as well as
// the presence of members.
std::vector<std::string> Keys(const boost::json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  return keys;
}

TEST(FormatRecordTest, MembersInOrderWithoutSource) {
  const std::vector<Attr> attrs = {{"request_id", "r-1"}, {"n", 3}};
  const Record record{std::chrono::system_clock::now(), kError, "select: no rows",
                      std::source_location::current(), attrs};
  const boost::json::object object = ParseLine(FormatRecord(record, /*add_source=*/false));
  EXPECT_EQ(Keys(object), (std::vector<std::string>{"time", "level", "msg", "request_id", "n"}));
  EXPECT_EQ(object.at("level"), "ERROR");
  EXPECT_EQ(object.at("msg"), "select: no rows");
  EXPECT_EQ(object.at("request_id"), "r-1");
  EXPECT_EQ(object.at("n"), 3);
  // A fraction is optional, has at most nine digits and must not end in 0.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(std::string(object.at("time").as_string()), rfc3339))
      << object.at("time");
}

TEST(FormatRecordTest, SourceNamesTheGivenPosition) {
  // Taken once and kept, because a second call to current() would report a different line.
  const std::source_location here = std::source_location::current();
  const Record record{std::chrono::system_clock::now(), 2, "m", here, {}};
  const boost::json::object object = ParseLine(FormatRecord(record, /*add_source=*/true));
  EXPECT_EQ(Keys(object), (std::vector<std::string>{"time", "level", "source", "msg"}));
  EXPECT_EQ(object.at("level"), "INFO+2");
  const boost::json::object& source = object.at("source").as_object();
  EXPECT_EQ(Keys(source), (std::vector<std::string>{"function", "file", "line"}));
  EXPECT_EQ(source.at("function"), here.function_name());
  EXPECT_EQ(source.at("file"), here.file_name());
  EXPECT_EQ(source.at("line"), here.line());
}

TEST(FormatRecordTest, EscapesSoTheLineStaysOneJSONObject) {
  // Mixes characters that need escaping, two bytes that are never valid in UTF-8 and one valid
  // two-byte character.
  const std::string message = "quote\" back\\ nl\n cr\r tab\t bell\x07 \xFF\xFE end \xD0\x96";
  const Record record{
      std::chrono::system_clock::now(), kInfo, message, std::source_location::current(), {}};
  const std::string line = FormatRecord(record, false);
  EXPECT_NE(line.find(R"(quote\" back\\ nl\n cr\r tab\t bell\u0007 )"), std::string::npos) << line;
  const boost::json::object object = ParseLine(line);
  // Each bad byte becomes its own U+FFFD, and the valid character passes through unchanged.
  EXPECT_EQ(object.at("msg"),
            "quote\" back\\ nl\n cr\r tab\t bell\x07 \xEF\xBF\xBD\xEF\xBF\xBD end \xD0\x96");
}

TEST(IndentTest, OneMemberPerLineFourSpacesPerLevel) {
  // Brackets, commas and colons inside a string must not cause line breaks. 1.50e1 has to keep its
  // spelling, and blanks before the value disappear while those after it stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"time\":\"t\",\"level\":\"ERROR\",\"msg\":\"boom\"}\n",
       "{\n    \"time\": \"t\",\n    \"level\": \"ERROR\",\n    \"msg\": \"boom\"\n}\n"},
      {R"({"source":{"function":"f","line":3},"msg":"m"})",
       "{\n    \"source\": {\n        \"function\": \"f\",\n        \"line\": 3\n    },\n"
       "    \"msg\": \"m\"\n}"},
      {R"({"a":[1,{}],"b":[],"c":"{[,:]}\"\\"})",
       "{\n    \"a\": [\n        1,\n        {}\n    ],\n    \"b\": [],\n"
       "    \"c\": \"{[,:]}\\\"\\\\\"\n}"},
      {"  { \"a\" : 1.50e1 }  \n\n", "{\n    \"a\": 1.50e1\n}  \n\n"},
      {"{}", "{}"},
  };
  for (const auto& [text, want] : cases) {
    const errors::Result<std::string> got = Indent(text);
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().Message();
    EXPECT_EQ(*got, want) << text;
  }
}

TEST(IndentTest, RefusesTextThatIsNotJSON) {
  // The last text holds two complete values, which is refused as well.
  for (const char* text : {"", "not json", "{\"a\":1", "{\"a\":1}{}"}) {
    EXPECT_FALSE(Indent(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace logger
