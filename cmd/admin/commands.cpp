#include "cmd/admin/commands.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "cmd/admin/account_commands.h"
#include "cmd/admin/media_command.h"
#include "cmd/admin/migrate_command.h"

namespace admin_cli {

namespace {

// Matches only the form whose value is the next argument. A joined --config=PATH carries its value
// and must not take the argument after it.
bool IsConfigOption(std::string_view arg) { return arg == "-config" || arg == "--config"; }
bool IsHelpOption(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--help"; }

}  // namespace

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"migrate", "[-status]",
       "apply the migrations the database lacks and print each; -status lists them, applied "
       "or pending",
       MigrateCommand},
      {"create-user", "NAME",
       "create an account; its password is asked twice on a terminal, else read as one line "
       "from standard input",
       CreateUserCommand},
      {"set-password", "NAME", "replace an account's password, read as create-user reads it",
       SetPasswordCommand},
      {"media", "rebuild",
       "give every uploaded picture in MEDIA_DIR that lacks them its WebP forms, cleaning it "
       "of its metadata (GPS position included) in place",
       MediaCommand},
  };
  return commands;
}

std::string Usage() {
  std::ostringstream out;
  out << "Usage: " << kProgram << " [-config PATH] COMMAND [ARGS...]\n\n"
      << "  -config PATH  Path to .env config file (default ./.env)\n\nCommands:\n";
  for (const Command& command : Commands()) {
    out << "  " << command.name << " " << command.arguments << "\n      " << command.summary
        << "\n";
  }
  return out.str();
}

CommandLine SplitCommandLine(std::span<const char* const> args) {
  CommandLine line;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (!arg.starts_with("-")) break;
    line.config_args.push_back(args[i]);
    // Takes the value along even if it starts with a dash. A final -config with no value is passed
    // on alone, for config::Init to judge.
    if (IsConfigOption(arg) && i + 1 < args.size()) line.config_args.push_back(args[++i]);
  }
  if (i < args.size()) line.command = args[i++];
  for (; i < args.size(); ++i) line.command_args.emplace_back(args[i]);
  return line;
}

int Run(std::span<const char* const> args, std::ostream& out, std::ostream& err) {
  const CommandLine line = SplitCommandLine(args);
  // Looked at before the empty command test, so a lone -h prints the usage with status 0 instead
  // of failing with status 2.
  for (const char* arg : line.config_args) {
    if (IsHelpOption(arg)) {
      out << Usage();
      return kOK;
    }
  }
  if (line.command.empty()) {
    err << kProgram << ": no command given\n" << Usage();
    return kUsage;
  }
  if (line.command == "help") {
    out << Usage();
    return kOK;
  }
  const auto& commands = Commands();
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const Command& c) { return c.name == line.command; });
  if (command == commands.end()) {
    err << kProgram << ": unknown command \"" << line.command << "\"\n" << Usage();
    return kUsage;
  }
  // The same -config option and .env file as the server; a bad option ends
  // the process in config::Init with status 2.
  const auto load_config = [&line] { return config::Init(line.config_args); };
  // load_config refers to line, which lives until the command returns; a command must not keep the
  // function for later.
  return command->run(Env{load_config, out, err}, line.command_args);
}

errors::Result<std::shared_ptr<db::DB>> OpenDatabase(const config::Service& c) {
  return db::NewDB(db::NewConfig(
      db::WithDriver(c.DBDriver()), db::WithHost(c.DBHost()), db::WithPort(c.DBPort()),
      db::WithUsername(c.DBUser()), db::WithPassword(c.DBPassword()), db::WithDatabase(c.DBName()),
      db::WithMaxIdleConns(c.DBMaxIdleConns()), db::WithMaxOpenConns(c.DBMaxOpenConns()),
      db::WithMaxIdleConnLifetime(c.DBMaxIdleConnLifetime()),
      db::WithMaxOpenConnLifetime(c.DBMaxOpenConnLifetime()), db::WithSSLMode(c.DBSSLMode())));
}

int Failed(const Env& env, std::string_view what) {
  env.err << kProgram << ": " << what << "\n";
  return kFailed;
}

}  // namespace admin_cli
