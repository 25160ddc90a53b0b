// The functions the application registers with the template engine beside
// its own `embed`: now, noescape, gridsep and version.
#pragma once

#include <memory>
#include <span>

#include "common/errors/errors.h"
#include "common/view/ast.h"
#include "common/view/engine.h"
#include "common/view/value.h"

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

// Registers the four functions on `engine`, in the order above.
void Register(view::Engine& engine, std::shared_ptr<const config::Service> config);

}  // namespace server::funcs
