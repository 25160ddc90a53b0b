/*
 * Turns a command line into one database command and an exit status. Run splits the arguments,
 * answers help and wrong use itself, and looks the command up in the table that Usage also prints.
 * The command gets an Env whose load_config reads the settings only when called, so a wrong
 * argument is reported without any .env file. The migrate command checks its arguments, finds the
 * schema file, loads the settings, opens the database and applies the file, stopping at the first
 * failure.
 */
#include "cmd/admin/commands.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>

#include "cmd/admin/account_commands.h"

namespace admin_cli {

namespace {

// Matches only the form whose value is the next argument. A joined --config=PATH carries its value
// and must not take the argument after it.
bool IsConfigOption(std::string_view arg) { return arg == "-config" || arg == "--config"; }
bool IsHelpOption(std::string_view arg) { return arg == "-h" || arg == "-help" || arg == "--help"; }

int MigrateCommand(const Env& env, std::span<const std::string> args) {
  std::string schema;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A trailing --schema without a value fails this test and ends in the unexpected argument
    // error below.
    if ((arg == "--schema" || arg == "-schema") && i + 1 < args.size()) {
      schema = args[++i];
    } else if (arg.starts_with("--schema=")) {
      // 9 is the length of "--schema=". An empty value leaves schema empty, which makes FindSchema
      // search as if the option were absent.
      schema = arg.substr(9);
    } else {
      env.err << kProgram << " migrate: unexpected argument \"" << arg << "\"\n" << Usage();
      return kUsage;
    }
  }
  auto path = FindSchema(schema);
  if (!path) return Failed(env, path.error().Message());
  auto settings = env.load_config();
  if (!settings) return Failed(env, settings.error().Message());
  auto db = OpenDatabase(*settings);
  if (!db) return Failed(env, db.error().Message());
  if (auto migrated = Migrate(**db, *path); !migrated) {
    return Failed(env, migrated.error().Message());
  }
  env.out << "schema applied: " << *path << "\n";
  return kOK;
}

// Follows the Linux link to the running program, so /opt/blog/bin/velmora-admin gives
// /opt/blog/bin whatever the working directory is. Where the link cannot be read the result is
// empty and FindSchema goes without the paths beside the binary.
std::optional<std::filesystem::path> BinaryDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

const std::vector<Command>& Commands() {
  // Built on the first call and kept for the life of the process. Run searches it and Usage prints
  // it, so one entry both enables a command and documents it.
  static const std::vector<Command> commands = {
      {"migrate", "[--schema PATH]",
       "apply the schema (db/schema.sql); applying it again changes nothing", MigrateCommand},
      {"create-user", "NAME",
       "create an account; its password is asked twice on a terminal, else read as one line "
       "from standard input",
       CreateUserCommand},
      {"set-password", "NAME", "replace an account's password, read as create-user reads it",
       SetPasswordCommand},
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

errors::Result<std::string> FindSchema(std::string_view explicit_path) {
  // An explicit path is returned without a look at the disk; Migrate reports it if the file cannot
  // be opened.
  if (!explicit_path.empty()) return std::string(explicit_path);
  // The first regular file in this list wins, so a schema found from the working directory goes
  // before those found from the binary.
  std::vector<std::filesystem::path> candidates = {"../../db/schema.sql"};
  if (const auto dir = BinaryDir()) {
    // Installed: PREFIX/bin/velmora-admin beside PREFIX/share/velmora.
    candidates.push_back(*dir / "../share/velmora/schema.sql");
    // build/<preset>/bin/velmora-admin lies three folders below the repository.
    candidates.push_back(*dir / "../../../db/schema.sql");
  }
  std::string tried;
  for (const auto& candidate : candidates) {
    // With an error code a path that cannot be examined counts as not found, and the search goes
    // on instead of throwing.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) {
      return std::filesystem::weakly_canonical(candidate, ec).string();
    }
    tried.append(tried.empty() ? "" : ", ").append(candidate.string());
  }
  return errors::Fail("no schema file found (tried " + tried + "); pass --schema PATH");
}

errors::Status Migrate(const db::DB& db, const std::string& schema_path) {
  std::ifstream in(schema_path, std::ios::binary);
  if (!in) return errors::Fail("read schema " + schema_path + ": cannot open the file");
  std::ostringstream text;
  text << in.rdbuf();
  // A script without parameters runs as one implicit transaction: either
  // the whole schema is applied or nothing.
  if (auto applied = db.ExecScript(context::Context::Background(), text.str()); !applied) {
    return errors::Fail(errors::Wrap(std::move(applied.error()), "apply schema " + schema_path));
  }
  return {};
}

int Failed(const Env& env, std::string_view what) {
  env.err << kProgram << ": " << what << "\n";
  return kFailed;
}

}  // namespace admin_cli
