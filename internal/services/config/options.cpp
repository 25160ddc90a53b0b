/*
 * Reads the process's arguments in one left-to-right pass and builds the usage text. The pass ends
 * early at help or at an error; otherwise it yields the last config path given, or an empty one.
 */
#include "internal/services/config/options.h"

#include <optional>

namespace config {
namespace {

constexpr std::string_view kConfigOption = "config";

}  // namespace

CommandLine ParseCommandLine(std::span<const char* const> args) {
  std::string path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i] == nullptr ? "" : args[i];
    // A null or empty argument and a lone "-" are shorter than two characters, so they count as
    // operands too.
    if (arg.size() < 2 || arg[0] != '-') break;  // first operand ends the options
    std::string_view body = arg.substr(1);
    if (body.front() == '-') {
      body.remove_prefix(1);
      if (body.empty()) break;  // "--" ends the options
    }
    if (body.front() == '-' || body.front() == '=') {
      return OptionError{"bad option syntax: " + std::string(arg)};
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Only the first "=" splits: "config=x=y" gives the name "config" and the value "x=y".
    if (const size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    if (name == "h" || name == "help") return HelpRequested{};
    if (name != kConfigOption) {
      return OptionError{"unknown option: -" + std::string(name)};
    }
    if (!value) {
      if (i + 1 >= args.size()) {
        return OptionError{"option needs a value: -" + std::string(name)};
      }
      // The next argument is taken whatever it looks like, even "-dash", and the increment keeps
      // the loop from reading it as an option.
      value = args[++i] == nullptr ? "" : args[i];
    }
    path.assign(*value);
  }
  return ConfigPathOption{std::move(path)};
}

std::string Usage(std::string_view program) {
  std::string usage = "Usage: ";
  usage.append(program).append(" [options]\n");
  usage += "  -config PATH\n";
  usage += "        Path to .env config file\n";
  usage += "  -h, -help\n";
  usage += "        Print this message\n";
  return usage;
}

}  // namespace config
