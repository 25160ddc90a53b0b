// Attaching log attributes to a context: every record logged with the
// derived context carries them after the call's own (see AttrFromCtx).
#pragma once

#include <utility>
#include <vector>

#include "common/context/context.h"
#include "common/logger/attr.h"
#include "common/logger/logger.h"

namespace logger {

// A child of `ctx` whose records carry `attrs`, in place of any attributes
// `ctx` itself carries.
inline context::Context WithAttrs(const context::Context& ctx, std::vector<Attr> attrs) {
  return ctx.WithValue<CtxAttrKey>(std::move(attrs));
}

}  // namespace logger
