// The language middleware: every request gets the site's language under the
// request value "Language"; Russian unless the site chose another.
#pragma once

#include <functional>
#include <string>

#include "common/web/ctx.h"

namespace language {

// A language code, such as "ru".
struct Lang {
  std::string code;
  bool operator==(const Lang&) const = default;
};

inline constexpr std::string_view kLocalsKey = "Language";

// The language pages are served in now. Read on every request, so it must be
// cheap: a snapshot read, never a statement.
using Source = std::function<Lang()>;

// Stores Lang{"ru"} under "Language" and passes the request on.
web::Handler New();

// Stores what `current` gives at the request's start under "Language".
web::Handler New(Source current);

}  // namespace language
