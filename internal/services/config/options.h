// The process's command line: the one option -config, read the way the
// usual single-dash option parsers read it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace config {

struct ConfigPathOption {
  std::string path;  // as given; empty when the option is absent or empty
};
struct HelpRequested {};
struct OptionError {
  std::string message;
};

using CommandLine = std::variant<ConfigPathOption, HelpRequested, OptionError>;

// Parses the arguments after the program name. Options may be written with
// one or two dashes, their value as the next argument or after "=". The
// first argument that is not an option, or "--", ends the options.
CommandLine ParseCommandLine(std::span<const char* const> args);

// The usage message that lists every option with its help text.
std::string Usage(std::string_view program);

}  // namespace config
