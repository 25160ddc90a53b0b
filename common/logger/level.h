// Severity levels of log records and their texts ("INFO", "WARN+2").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace logger {

// Levels are plain integers so that any value between the named ones is a
// level too; a record passes a sink when its level is at least the sink's.
using Level = int;
inline constexpr Level kDebug = -4;
inline constexpr Level kInfo = 0;
inline constexpr Level kWarn = 4;
inline constexpr Level kError = 8;

// "DEBUG", "INFO", "WARN" or "ERROR" in any letter case, optionally followed
// by a signed decimal offset ("error-2" is 6); nullopt for any other text.
std::optional<Level> ParseLevel(std::string_view text);

// The nearest name at or below the level, with the signed distance when it
// is not exact: "INFO", "INFO+2", "DEBUG-2".
std::string LevelText(Level level);

}  // namespace logger
