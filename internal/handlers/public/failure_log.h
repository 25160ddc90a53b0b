// Which lower-layer failures a handler logs itself.
#pragma once

#include "common/db/server_errors.h"
#include "common/errors/errors.h"
#include "common/logger/logger.h"
#include "common/web/ctx.h"

namespace handler {

// Not a database that cannot be reached: the pool logs the outage as a
// whole, once. Nor a request whose client left (or that the server cut
// off): its access-log record tells, and nothing failed.
inline bool WorthLogging(const web::Ctx& ctx, const errors::Error& err) {
  return !errors::Is(err, db::kErrUnavailable) && !ctx.Context().Err();
}

// Logs a lower layer's failure (when WorthLogging) at error level with the
// request's context and hands it back for the error handler.
inline errors::Error LogFailure(const web::Ctx& ctx, errors::Error err) {
  if (WorthLogging(ctx, err)) logger::Error(ctx.Context(), err.Message());
  return err;
}

}  // namespace handler
