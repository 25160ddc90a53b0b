// The functions the application registers with the template engine beside
// its own `embed`: now, noescape, gridsep, version and t (the shipped
// templates' own texts in the page's language).
#pragma once

#include <memory>
#include <span>

#include "common/errors/errors.h"
#include "common/view/ast.h"
#include "common/view/engine.h"
#include "common/view/value.h"
#include "internal/middleware/language/language.h"

namespace config {
class Service;
}

namespace server::funcs {

// The current local date and time.
errors::Result<view::Value> Now(std::span<const view::Value> args);
// One text, marked as safe HTML.
errors::Result<view::Value> NoEscape(std::span<const view::Value> args);
// True after every third item of a list of n items, except after the last.
errors::Result<view::Value> GridSep(std::span<const view::Value> args);
// STATIC_VERSION as decimal text, read from the configuration at each call.
view::Func Version(std::shared_ptr<const config::Service> config);

// t "key" args...: the text of `key` in the language `current` gives, each
// "%s" taken by the next argument's text form. The result is plain text, so
// the template escapes it like any other; a text that carries markup of its
// own is piped to noescape.
view::Func Translate(language::Source current);

// Registers the functions on `engine`, in the order above; `t` speaks Russian.
void Register(view::Engine& engine, std::shared_ptr<const config::Service> config);
// The same with `t` in the language `current` gives at each rendering.
void Register(view::Engine& engine, std::shared_ptr<const config::Service> config,
              language::Source current);

}  // namespace server::funcs
