#include "common/web/recover.h"

#include <exception>
#include <string>

#include "common/suspend/unwinding.h"

namespace web::recover {

Handler New() {
  return [](Ctx& ctx) -> errors::Status {
    try {
      return ctx.Next();
    } catch (const suspend::FiberUnwinding&) {
      throw;  // a fiber's stack unwinding as it is destroyed
    } catch (const errors::Error& err) {
      return errors::Fail(err);
    } catch (const std::exception& e) {
      return errors::Fail(e.what());
    } catch (const std::string& text) {
      return errors::Fail(text);
    } catch (const char* text) {
      return errors::Fail(text);
    } catch (...) {
      return errors::Fail("unknown failure");
    }
  };
}

}  // namespace web::recover
