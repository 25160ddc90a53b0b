#include "internal/middleware/language/language.h"

namespace language {

web::Handler New() {
  return New([] { return Lang{"ru"}; });
}

web::Handler New(Source current) {
  return [current = std::move(current)](web::Ctx& ctx) {
    ctx.SetLocals(std::string(kLocalsKey), current());
    return ctx.Next();
  };
}

}  // namespace language
