// Recovery middleware: an exception thrown by any later middleware or
// handler becomes the request's error instead of ending the process.
#pragma once

#include "common/web/ctx.h"

namespace web::recover {

// std::exception gives its what() text, a thrown errors::Error itself, a
// thrown string its text; anything else a fixed text. No stack trace.
Handler New();

}  // namespace web::recover
