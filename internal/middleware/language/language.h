// The language middleware: every request gets the language "ru" under the
// request value "Language".
#pragma once

#include <string>

#include "common/web/ctx.h"

namespace language {

// A language code, such as "ru".
struct Lang {
  std::string code;
  bool operator==(const Lang&) const = default;
};

inline constexpr std::string_view kLocalsKey = "Language";

// Stores Lang{"ru"} under "Language" and passes the request on.
web::Handler New();

}  // namespace language
