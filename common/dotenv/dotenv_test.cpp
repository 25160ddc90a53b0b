/*
 * Checks the dotenv parser and file reader through their public functions. Two tables drive the
 * parser: accepted texts are compared with the full list of settings, refused ones with the exact
 * error message. The environment is a map given by each case, so variables set on the machine
 * cannot change a result. A separate test measures the limit on what references may copy, and the
 * file tests work on real paths in a temporary directory.
 */
#include "common/dotenv/dotenv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

namespace dotenv {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The map is copied into the function, which therefore does not depend on the argument's lifetime.
// A name with an empty value counts as set and returns an empty string; only a missing name gives
// nullopt, and Parse treats the two differently.
Getenv FakeEnv(const Env& env) {
  return [env](std::string_view name) -> std::optional<std::string> {
    // Searching with a string_view needs no temporary string because Env is declared with the
    // transparent std::less<>.
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// The name becomes part of the test's name, so it must be unique in its table and consist of
// letters, digits and underscores. The wanted settings are compared in order, with repeated keys
// listed each time.
struct AcceptedCase {
  std::string name;
  std::string text;
  Env env;
  Settings want;
};

class ParseAcceptedTest : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ParseAcceptedTest, GivesTheSettings) {
  const AcceptedCase& c = GetParam();
  const errors::Result<Settings> got = Parse(c.text, FakeEnv(c.env));
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, c.want);
}

// Some results are easy to misread. In double quotes only \n and \r turn into control characters;
// any other backslash is just dropped, so \t gives "t". "$HOMEx" refers to HOME, as a small letter
// ends the name. "export = 2" first has its prefix removed, but "= 2" has no key, so the whole
// line is read again with "export" as the key. In "${X" the brace is never closed, so the dollar
// sign stays and the rest is copied as text.
INSTANTIATE_TEST_SUITE_P(
    Format, ParseAcceptedTest,
    testing::Values(
        AcceptedCase{"EqualsWithAndWithoutSpaces",
                     "A=1\nB = 2\nC\t=\t3\n",
                     {},
                     {{"A", "1"}, {"B", "2"}, {"C", "3"}}},
        AcceptedCase{"ColonNeedsWhiteSpaceAfter",
                     "A: 1\nB :\t2\nC:\n",
                     {},
                     {{"A", "1"}, {"B", "2"}, {"C", ""}}},
        AcceptedCase{"ExportPrefix", "export A=1\nexport\tB: 2\n", {}, {{"A", "1"}, {"B", "2"}}},
        AcceptedCase{
            "KeyNamedExport", "export=1\nexport = 2\n", {}, {{"export", "1"}, {"export", "2"}}},
        AcceptedCase{
            "KeyCharacters", "db.host_2=x\nlower=y\n", {}, {{"db.host_2", "x"}, {"lower", "y"}}},
        AcceptedCase{"SurroundingWhiteSpaceDropped",
                     "   A =   spaced value  \t\n",
                     {},
                     {{"A", "spaced value"}}},
        AcceptedCase{"BlankAndCommentLines",
                     "\n# comment\n   \n  # indented comment\nA=1\n\n",
                     {},
                     {{"A", "1"}}},
        AcceptedCase{"TrailingComment",
                     "A=value # note\nB=x#y\nC= # only a comment\n",
                     {},
                     {{"A", "value"}, {"B", "x"}, {"C", ""}}},
        AcceptedCase{"EmptyValue", "A=\nB=''\nC=\"\"\n", {}, {{"A", ""}, {"B", ""}, {"C", ""}}},
        AcceptedCase{"SingleQuotesAreLiteral",
                     "A='a #b $HOME \\n'\n",
                     {{"HOME", "/root"}},
                     {{"A", "a #b $HOME \\n"}}},
        AcceptedCase{
            "SingleQuotesThenComment", "A='x' # note\nB='y'#z\n", {}, {{"A", "x"}, {"B", "y"}}},
        AcceptedCase{
            "DoubleQuoteEscapes", R"(A="l1\nl2\rx\"q\\b\t#")", {}, {{"A", "l1\nl2\rx\"q\\bt#"}}},
        AcceptedCase{"DoubleQuotesKeepInnerSpaceAndHash",
                     "A=\"  x # y  \" # note\n",
                     {},
                     {{"A", "  x # y  "}}},
        AcceptedCase{"ExpansionFromEnvironment",
                     "A=$HOME/x\nB=\"${HOME}y\"\n",
                     {{"HOME", "/h"}},
                     {{"A", "/h/x"}, {"B", "/hy"}}},
        AcceptedCase{"ExpansionFromEarlierLine",
                     "BASE=/srv\nDIR=${BASE}/app\nURL=\"$DIR/x\"\n",
                     {},
                     {{"BASE", "/srv"}, {"DIR", "/srv/app"}, {"URL", "/srv/app/x"}}},
        AcceptedCase{"EnvironmentBeforeEarlierLine",
                     "BASE=/file\nDIR=$BASE\n",
                     {{"BASE", "/env"}},
                     {{"BASE", "/file"}, {"DIR", "/env"}}},
        AcceptedCase{"EmptyEnvironmentValueStillWins",
                     "BASE=/file\nDIR=x$BASE\n",
                     {{"BASE", ""}},
                     {{"BASE", "/file"}, {"DIR", "x"}}},
        AcceptedCase{"LaterLineIsNotSeen", "A=$B\nB=2\n", {}, {{"A", ""}, {"B", "2"}}},
        AcceptedCase{"UnknownReferenceIsEmpty",
                     "A=ab$UNSET_NAME\nB='ab$UNSET_NAME'\n",
                     {},
                     {{"A", "ab"}, {"B", "ab$UNSET_NAME"}}},
        AcceptedCase{"BackslashKeepsDollar",
                     "A=\\$HOME\nB=\"\\$HOME\"\nC=a\\b\n",
                     {{"HOME", "/h"}},
                     {{"A", "$HOME"}, {"B", "$HOME"}, {"C", "a\\b"}}},
        AcceptedCase{"DollarWithoutNameStaysLiteral",
                     "A=$ 5$\nB=$lower\nC=${X\nD=${}\n",
                     {{"X", "x"}},
                     {{"A", "$ 5$"}, {"B", "$lower"}, {"C", "${X"}, {"D", "${}"}}},
        AcceptedCase{"NameEndsAtFirstOtherCharacter",
                     "A=$HOME.d-$HOMEx\n",
                     {{"HOME", "/h"}, {"HOMEx", "no"}},
                     {{"A", "/h.d-/hx"}}},
        AcceptedCase{"CarriageReturnLineEnds", "A=1\r\nB='2'\r\n", {}, {{"A", "1"}, {"B", "2"}}},
        AcceptedCase{"NoFinalLineFeed", "A=1", {}, {{"A", "1"}}},
        AcceptedCase{
            "RepeatedKeyKeptInOrder", "A=1\nA=2\nB=$A\n", {}, {{"A", "1"}, {"A", "2"}, {"B", "2"}}},
        AcceptedCase{"Utf8Value", "A=привет\n", {}, {{"A", "привет"}}}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

// The error is given in full, including the line number, which also counts blank and comment
// lines.
struct RefusedCase {
  std::string name;
  std::string text;
  std::string want_error;
};

class ParseRefusedTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(ParseRefusedTest, QuotesTheLine) {
  const RefusedCase& c = GetParam();
  const errors::Result<Settings> got = Parse(c.text, FakeEnv({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), c.want_error);
}

// In the unclosed double quote, the backslash makes the search skip the last quote, so no closing
// one is found. The message shows the line with its own quotes and backslashes escaped, which is
// why that text looks so dense. "export A" fails twice: "A" has no separator, and neither has
// "export" as a key.
INSTANTIATE_TEST_SUITE_P(
    Format, ParseRefusedTest,
    testing::Values(
        RefusedCase{"LoneWord", "A=1\n# c\nlonely\n", "line 3: invalid line \"lonely\""},
        RefusedCase{"ColonWithoutSpace", "A:1\n", "line 1: invalid line \"A:1\""},
        RefusedCase{"NoKey", "=1\n", "line 1: invalid line \"=1\""},
        RefusedCase{"BadKeyCharacter", "A-B=1\n", "line 1: invalid line \"A-B=1\""},
        RefusedCase{"UnclosedSingleQuote", "A='x\n", "line 1: invalid line \"A='x\""},
        RefusedCase{"UnclosedDoubleQuote", "A=\"x\\\"\n",
                    "line 1: invalid line \"A=\\\"x\\\\\\\"\""},
        RefusedCase{"TextAfterClosingQuote", "A='x' y\n", "line 1: invalid line \"A='x' y\""},
        RefusedCase{"ExportAlone", "export A\n", "line 1: invalid line \"export A\""}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(ParseTest, BoundsWhatReferencesCopy) {
  // Each line doubles the one before: without a bound, 40 such lines would
  // ask for a terabyte.
  std::string text = "A=" + std::string(1024, 'x') + "\n";
  for (int i = 0; i < 40; ++i) text += "A=$A${A}\n";
  const errors::Result<Settings> got = Parse(text, FakeEnv({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "line 11: references expand to more than 1 MiB in all");

  // Up to the bound, expansion works as usual.
  const errors::Result<Settings> within =
      Parse("A=" + std::string(512 * 1024, 'y') + "\nB=$A\nC=${A}\n", FakeEnv({}));
  ASSERT_TRUE(within.has_value()) << within.error().Message();
  // B and C copy 512 KiB each, exactly 1 MiB together. The limit refuses only more than that, so
  // this pins the boundary itself.
  EXPECT_EQ(within->back().second.size(), 512u * 1024);
}

// Every test gets a directory of its own, so files left by one cannot affect another.
class ReadFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place; the finished path is
    // then read back from it.
    char tmpl[] = "/tmp/dotenv_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(ReadFileTest, ReadsTheWholeFile) {
  const std::string path = dir_ + "/.env";
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // ReadFile opens the path.
  std::ofstream(path) << "A=1\nB=2";
  const errors::Result<std::string> got = ReadFile(path);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The text has no final line feed and must come back without one added.
  EXPECT_EQ(*got, "A=1\nB=2");
}

TEST_F(ReadFileTest, ErrorsNameThePathAndTheReason) {
  const std::string missing = dir_ + "/none.env";
  const errors::Result<std::string> not_found = ReadFile(missing);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().Message(), "open " + missing + ": no such file or directory");

  // Opening a directory for reading succeeds on Linux and only the read fails, so the message
  // begins with "read" where the missing file gave "open".
  const errors::Result<std::string> directory = ReadFile(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Message(), "read " + dir_ + ": is a directory");
}

}  // namespace
}  // namespace dotenv
