// The functions every template has: not, len, index, the comparisons,
// print and printf. (and, or and embed need the executor and live there.)
#pragma once

#include <span>

#include "common/errors/errors.h"
#include "common/view/ast.h"
#include "common/view/value.h"

namespace view {

errors::Result<Value> CallBuiltin(Builtin builtin, std::span<const Value> args);

// Go-style verbs %s %d %v %q %% with flags, width and precision.
errors::Result<std::string> FormatPrintf(std::string_view format, std::span<const Value> args);

}  // namespace view
