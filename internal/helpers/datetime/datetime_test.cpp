#include "internal/helpers/datetime/datetime.h"

#include <gtest/gtest.h>

namespace datetime {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// The 13:07 on top of the date shows that the time of day reaches neither text.
TimePoint At(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}} + 13h + 7min;
}

class DatetimeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(i18n::Init().has_value()); }
  const i18n::Lang ru_{"ru"};
  const i18n::Lang en_{"en"};
};

TEST_F(DatetimeTest, DisplayAndFormDates) {
  struct Case {
    TimePoint time;
    std::string display;
    std::string english;
    std::string form;
  };
  const Case cases[] = {
      {At(2024, 3, 5), "5 марта 2024", "5 March 2024", "2024-03-05"},
      {At(2023, 12, 31), "31 декабря 2023", "31 December 2023", "2023-12-31"},
      {At(2025, 1, 1), "1 января 2025", "1 January 2025", "2025-01-01"},
      {At(2009, 7, 9), "9 июля 2009", "9 July 2009", "2009-07-09"},
      {At(2027, 1, 4), "4 января 2027", "4 January 2027", "2027-01-04"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateStr(ru_, c.time), c.display);
    EXPECT_EQ(FormatDateStr(en_, c.time), c.english);
    EXPECT_EQ(FormatDateForm(c.time), c.form);
  }
}

TEST_F(DatetimeTest, MissingMonthNameLeavesTwoSpaces) {
  EXPECT_EQ(getMonthStr(ru_, "13"), "");
  EXPECT_EQ(FormatDateStr(i18n::Lang{"de"}, At(2024, 3, 5)), "5  2024");
}

}  // namespace
}  // namespace datetime
