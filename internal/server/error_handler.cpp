#include "common/view/value.h"
#include "common/web/ctx.h"
#include "internal/server/server.h"
#include "internal/services/i18n/i18n.h"

namespace server {
namespace {

constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kInternalError = 500;

// The status an error is answered with and the texts of its page.
struct ErrorPage {
  int code;
  const char* title_key;
  const char* text_key;
};

constexpr ErrorPage kNotFoundPage{kNotFound, "page_not_found_err_title", "page_not_found_err_desc"};
constexpr ErrorPage kForbiddenPage{kForbidden, "forbidden_err_title", "forbidden_err_desc"};
constexpr ErrorPage kInternalErrorPage{kInternalError, "internal_err_title", "internal_err_desc"};

const ErrorPage& PageOf(const errors::Error& err) {
  switch (errors::CodeOf(err).value_or(kInternalError)) {
    case kNotFound:
      return kNotFoundPage;
    case kForbidden:
      return kForbiddenPage;
    default:
      return kInternalErrorPage;
  }
}

view::Map ErrorPageBindings(const i18n::Lang& lang, const ErrorPage& page) {
  view::Map bindings;
  bindings.emplace("pageTitle", i18n::T(lang, page.title_key));
  bindings.emplace("code", page.code);
  bindings.emplace("text", i18n::T(lang, page.text_key));
  bindings.emplace("headTitle", i18n::T(lang, "head_title"));
  return bindings;
}

}  // namespace

// Three pages: not found for the framework's 404; a refusal page with status
// 403 for a request refused as forged from another site (it is no fault of
// the server, and the author who meets it learns what to do); the
// internal-error page (status 500) for everything else, 405 and the other
// framework codes included.
web::ErrorHandler getErrorHandler() {
  return [](web::Ctx& ctx, const errors::Error& err) -> errors::Status {
    const ErrorPage& page = PageOf(err);
    ctx.Status(page.code);
    return ctx.Render("error", view::Value(ErrorPageBindings(i18n::Language(ctx), page)),
                      "_layout");
  };
}

}  // namespace server
