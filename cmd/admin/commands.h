// The operator's tool: commands that act on the blog's database with the
// settings of the same .env file the server reads.
//
//   velmora-admin [-config PATH] COMMAND [ARGS...]
//
// Each command is one entry of Commands(); adding a command (creating the
// author's account, setting a password) is adding an entry.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/db.h"
#include "common/errors/errors.h"
#include "internal/services/config/config.h"

namespace admin_cli {

// What a command runs with. Commands check their own arguments first and
// read the configuration only then.
struct Env {
  std::function<errors::Result<config::Service>()> load_config;
  std::ostream& out;
  std::ostream& err;
};

// Exit statuses: 0 done, 1 failed, 2 wrong use.
inline constexpr int kOK = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

inline constexpr std::string_view kProgram = "velmora-admin";

// Prints "velmora-admin: <what>" on the error stream; returns kFailed.
int Failed(const Env& env, std::string_view what);

struct Command {
  std::string_view name;
  std::string_view arguments;  // as the usage shows them
  std::string_view summary;
  std::function<int(const Env& env, std::span<const std::string> args)> run;
};

const std::vector<Command>& Commands();

// The arguments after the program name, split into the options that the
// configuration reads (-config), the command and the command's arguments.
struct CommandLine {
  std::vector<const char*> config_args;
  std::string command;
  std::vector<std::string> command_args;
};
CommandLine SplitCommandLine(std::span<const char* const> args);

std::string Usage();

// Runs the command line (without the program name); returns the exit status.
int Run(std::span<const char* const> args, std::ostream& out, std::ostream& err);

// Opens the database with the DB_* settings, as the server does.
errors::Result<std::shared_ptr<db::DB>> OpenDatabase(const config::Service& config);

}  // namespace admin_cli
