/*
 * Pins down the command line's rules through tables of arguments and expected results. One test
 * covers the accepted path forms, one the help forms, one the exact error messages, and the last
 * looks for key phrases in the usage text.
 */
#include "internal/services/config/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace config {
namespace {

// Lets the tests pass a braced list: the vector owns the array that the parser's span views during
// the call.
CommandLine Parse(const std::vector<const char*>& args) { return ParseCommandLine(args); }

TEST(ParseCommandLineTest, ConfigPathForms) {
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{}, ""},
      {{"-config", "a.env"}, "a.env"},
      {{"-config=a.env"}, "a.env"},
      {{"--config", "a.env"}, "a.env"},
      {{"--config=a.env"}, "a.env"},
      {{"-config="}, ""},
      {{"-config", ""}, ""},
      {{"-config=x=y"}, "x=y"},
      {{"-config", "-dash"}, "-dash"},
      {{"-config", "a", "-config", "b"}, "b"},
      // Options end at the first operand or at "--"; what follows is not read.
      {{"-config", "a", "operand", "-unknown"}, "a"},
      {{"-", "-config", "b"}, ""},
      {{"--", "-config", "b"}, ""},
  };
  for (const auto& [args, want] : cases) {
    const CommandLine got = Parse(args);
    const auto* parsed = std::get_if<ConfigPathOption>(&got);
    // Stops the test on another outcome, since the next line dereferences the pointer; the printed
    // arguments tell which row failed.
    ASSERT_NE(parsed, nullptr) << testing::PrintToString(args);
    EXPECT_EQ(parsed->path, want) << testing::PrintToString(args);
  }
}

TEST(ParseCommandLineTest, HelpForms) {
  for (const char* help : {"-h", "-help", "--help", "--h"}) {
    EXPECT_TRUE(std::holds_alternative<HelpRequested>(Parse({help}))) << help;
  }
  // Help wins even after a complete -config, whose path is then dropped.
  EXPECT_TRUE(std::holds_alternative<HelpRequested>(Parse({"-config", "a", "-h"})));
}

TEST(ParseCommandLineTest, Errors) {
  // The messages show the name with one dash however many were typed, so "--config" reports
  // "-config"; a syntax error quotes the argument unchanged.
  const std::vector<std::pair<std::vector<const char*>, std::string>> cases = {
      {{"-port", "80"}, "unknown option: -port"},
      {{"-conf=x"}, "unknown option: -conf"},
      {{"-config"}, "option needs a value: -config"},
      {{"--config"}, "option needs a value: -config"},
      {{"---config", "x"}, "bad option syntax: ---config"},
      {{"-=x"}, "bad option syntax: -=x"},
  };
  for (const auto& [args, want] : cases) {
    const CommandLine got = Parse(args);
    const auto* error = std::get_if<OptionError>(&got);
    ASSERT_NE(error, nullptr) << testing::PrintToString(args);
    EXPECT_EQ(error->message, want);
  }
}

TEST(UsageTest, ListsTheOptionWithItsHelpText) {
  const std::string usage = Usage("velmora");
  // Searches for phrases only, so the layout of the message can change without breaking the test.
  EXPECT_NE(usage.find("velmora"), std::string::npos);
  EXPECT_NE(usage.find("-config"), std::string::npos);
  EXPECT_NE(usage.find("Path to .env config file"), std::string::npos);
}

}  // namespace
}  // namespace config
