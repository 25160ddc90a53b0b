// Reader for dotenv configuration files: one `KEY=value` setting per line,
// with quoting, comments and `$NAME` expansion. Knows nothing of the keys.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/errors.h"

namespace dotenv {

// Looks a variable up in the process environment; nullopt when it is unset.
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

// The settings of the file in the order written, keys spelled as written.
// A key written twice appears twice; the later line is the one that counts.
using Settings = std::vector<std::pair<std::string, std::string>>;

// Parses dotenv text. `getenv` serves `$NAME` and `${NAME}` references,
// before the values given earlier in the text. Any line that is neither
// blank, a comment nor a setting makes the whole text invalid.
errors::Result<Settings> Parse(std::string_view text, const Getenv& getenv);

// The whole content of the file at `path`; errors name the path and the
// operating system's reason ("open ./.env: no such file or directory").
errors::Result<std::string> ReadFile(const std::string& path);

// The real process environment, for `Parse`.
std::optional<std::string> ProcessGetenv(std::string_view name);

}  // namespace dotenv
