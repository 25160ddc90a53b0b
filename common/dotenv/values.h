// Typed readings of configuration texts: 16- and 32-bit numbers, flags,
// durations.
// Errors quote the text; the caller adds which setting it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/errors/errors.h"

namespace dotenv {

// 0 to 65535 in decimal, or with a 0x, 0o or 0b prefix (or a leading 0 for
// octal); the empty text is 0.
errors::Result<uint16_t> ParseUint16(std::string_view text);
// The same for 0 to 4294967295.
errors::Result<uint32_t> ParseUint32(std::string_view text);

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE",
// "false", "False" and the empty text are false.
errors::Result<bool> ParseFlag(std::string_view text);

// A signed sequence of decimal numbers, each with an optional fraction and a
// unit (ns, us, µs, ms, s, m, h): "300ms", "-1.5h", "1h30m". The lone "0"
// is zero; the empty text and a number without a unit are refused.
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace dotenv
