#include "cmd/admin/commands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace admin_cli {
namespace {

TEST(SplitCommandLineTest, SeparatesConfigOptionsCommandAndItsArguments) {
  const char* args[] = {"-config", "/etc/blog.env", "migrate", "-status", "x"};
  const CommandLine line = SplitCommandLine(args);
  EXPECT_EQ(line.config_args, (std::vector<const char*>{args[0], args[1]}));
  EXPECT_EQ(line.command, "migrate");
  EXPECT_EQ(line.command_args, (std::vector<std::string>{"-status", "x"}));

  const char* joined[] = {"--config=a.env", "migrate"};
  const CommandLine other = SplitCommandLine(joined);
  EXPECT_EQ(other.config_args.size(), 1u);
  EXPECT_EQ(other.command, "migrate");

  const CommandLine empty = SplitCommandLine({});
  EXPECT_TRUE(empty.command.empty());
}

TEST(RunTest, AnswersWrongUseWithUsageAndStatus2) {
  struct Case {
    std::vector<const char*> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{}, kUsage, "no command given"},
      {{"-config", "x.env"}, kUsage, "no command given"},
      {{"frobnicate"}, kUsage, "unknown command \"frobnicate\""},
      {{"migrate", "--bogus"}, kUsage, "unexpected argument \"--bogus\""},
      {{"migrate", "--schema", "db/schema.sql"}, kUsage, "unexpected argument \"--schema\""},
      {{"articles"}, kUsage, "articles: expected \"rerender\""},
      {{"articles", "render"}, kUsage, "articles: expected \"rerender\""},
      {{"articles", "rerender", "now"}, kUsage, "articles: expected \"rerender\""},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    // migrate reads its arguments before the configuration, so no file is
    // needed for this one; the others fail before reading it.
    const int status = admin_cli::Run(c.args, out, err);
    EXPECT_EQ(status, c.status) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("Usage: velmora-admin"), std::string::npos);
  }
}

TEST(RunTest, MissingConfigFileFails) {
  // The migrate command looks for the schema before it loads the settings. The expected message
  // about the .env file therefore depends on the schema being found from the folder the suite runs
  // in.
  const char* args[] = {"-config", "/nonexistent/velmora.env", "migrate"};
  std::ostringstream out, err;
  EXPECT_EQ(admin_cli::Run(args, out, err), kFailed);
  EXPECT_NE(err.str().find("/nonexistent/velmora.env"), std::string::npos) << err.str();
}

TEST(RunTest, HelpListsEveryCommand) {
  // The word help arrives as a command and the other two as options, so the loop goes through both
  // branches of Run that print the usage.
  for (const char* help : {"help", "-h", "--help"}) {
    const char* args[] = {help};
    std::ostringstream out, err;
    EXPECT_EQ(admin_cli::Run(args, out, err), kOK);
    for (const Command& command : Commands()) {
      EXPECT_NE(out.str().find(command.name), std::string::npos) << help;
    }
  }
}

}  // namespace
}  // namespace admin_cli
