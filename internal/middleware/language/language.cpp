/*
 * Builds a handler that stores a fixed Russian language before it passes the request on, so the
 * handlers after it can read the value.
 */
#include "internal/middleware/language/language.h"

namespace language {

web::Handler New() {
  return [](web::Ctx& ctx) {
    ctx.SetLocals(std::string(kLocalsKey), Lang{"ru"});
    return ctx.Next();
  };
}

}  // namespace language
