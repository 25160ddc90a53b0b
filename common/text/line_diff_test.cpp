#include "common/text/line_diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

// A diff written as one mark per line: ' ' kept, '-' removed, '+' added.
std::string Marks(const std::vector<DiffLine>& diff) {
  std::string out;
  for (const DiffLine& line : diff) {
    out += line.change == LineChange::kKept ? ' ' : line.change == LineChange::kRemoved ? '-' : '+';
    out += line.text;
    out += '|';
  }
  return out;
}

TEST(LineDiffTest, MarksTheLinesOfALongestCommonSubsequence) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string marks;
  };
  const Case cases[] = {
      {"equal", "a\nb\n", "a\nb\n", " a| b|"},
      {"both empty", "", "", ""},
      {"from nothing", "", "a\nb", "+a|+b|"},
      {"to nothing", "a\nb", "", "-a|-b|"},
      {"one line changed, removal first", "a\nb\nc", "a\nB\nc", " a|-b|+B| c|"},
      {"inserted in the middle", "a\nc", "a\nb\nc", " a|+b| c|"},
      {"moved line kept once", "a\nb\nc", "b\nc\na", "-a| b| c|+a|"},
      {"windows line breaks match unix ones", "a\r\nb\r\n", "a\nb\n", " a| b|"},
      {"a last line without a break", "a\nb", "a\nb\n", " a| b|"},
      {"repeated lines", "x\nx\nx", "x\ny\nx", " x|-x|+y| x|"},
      {"utf-8 text", "Привет\nмир", "Привет\nвсем", " Привет|-мир|+всем|"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Marks(DiffLines(c.before, c.after)), c.marks) << c.name;
  }
}

TEST(LineDiffTest, AStretchPastTheBoundIsReplacedWhole) {
  // 3 x 3 lines need 16 cells: a bound of 15 gives up on the middle, while
  // the kept lines around it are still found.
  const std::string before = "top\na\nb\nc\nbottom";
  const std::string after = "top\nb\nc\nd\nbottom";
  EXPECT_EQ(Marks(DiffLines(before, after, 15)), " top|-a|-b|-c|+b|+c|+d| bottom|");
  EXPECT_EQ(Marks(DiffLines(before, after, 16)), " top|-a| b| c|+d| bottom|");
}

TEST(LineDiffTest, HunksKeepTheirContextAndJoinWhenItTouches) {
  std::string before;
  for (int i = 1; i <= 20; ++i) before += "line " + std::to_string(i) + "\n";
  std::string after = before;
  after.replace(after.find("line 3\n"), 7, "three\n");
  after.replace(after.find("line 8\n"), 7, "eight\n");
  after.replace(after.find("line 18\n"), 8, "");
  const auto hunks = Hunks(DiffLines(before, after), 2);
  ASSERT_EQ(hunks.size(), 2u);
  // Lines 3 and 8 are 4 kept lines apart, no more than twice the context.
  EXPECT_EQ(hunks[0].before_line, 1u);
  EXPECT_EQ(hunks[0].after_line, 1u);
  EXPECT_EQ(Marks(hunks[0].lines),
            " line 1| line 2|-line 3|+three| line 4| line 5| line 6| line 7|-line 8|+eight|"
            " line 9| line 10|");
  EXPECT_EQ(hunks[1].before_line, 16u);
  EXPECT_EQ(hunks[1].after_line, 16u);
  EXPECT_EQ(Marks(hunks[1].lines), " line 16| line 17|-line 18| line 19| line 20|");

  EXPECT_TRUE(Hunks(DiffLines(before, before)).empty());
  EXPECT_EQ(Marks(Hunks(DiffLines("a\nb", "a\nc"), 0).at(0).lines), "-b|+c|");
}

}  // namespace
}  // namespace text
