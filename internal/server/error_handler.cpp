#include "common/view/value.h"
#include "common/web/ctx.h"
#include "internal/server/server.h"
#include "internal/services/i18n/i18n.h"

namespace server {
namespace {

constexpr int kNotFound = 404;
constexpr int kInternalError = 500;

view::Map ErrorPageBindings(const i18n::Lang& lang, bool not_found) {
  view::Map bindings;
  if (not_found) {
    bindings.emplace("pageTitle", i18n::T(lang, "page_not_found_err_title"));
    bindings.emplace("code", kNotFound);
    bindings.emplace("text", i18n::T(lang, "page_not_found_err_desc"));
  } else {
    bindings.emplace("pageTitle", i18n::T(lang, "internal_err_title"));
    bindings.emplace("code", kInternalError);
    bindings.emplace("text", i18n::T(lang, "internal_err_desc"));
  }
  bindings.emplace("headTitle", i18n::T(lang, "head_title"));
  return bindings;
}

}  // namespace

// Two pages: not found for the framework's 404, the internal-error page
// (status 500) for everything else, 405 and the other framework codes included.
web::ErrorHandler getErrorHandler() {
  return [](web::Ctx& ctx, const errors::Error& err) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    const bool not_found = errors::CodeOf(err).value_or(kInternalError) == kNotFound;
    ctx.Status(not_found ? kNotFound : kInternalError);
    return ctx.Render("error", view::Value(ErrorPageBindings(lang, not_found)), "_layout");
  };
}

}  // namespace server
