#include <any>
#include <boost/json.hpp>
#include <string>

#include "common/view/value.h"
#include "common/web/csrf.h"
#include "common/web/ctx.h"
#include "common/web/text.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/public/site.h"
#include "internal/i18n/i18n.h"
#include "internal/server/server.h"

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

// A refusal of a form from another origin names both addresses when the
// check knew them; a link followed from another site (a sign-out) is told
// that nothing changed.
std::string ErrorText(const web::Ctx& ctx, const i18n::Lang& lang, const ErrorPage& page) {
  if (page.code == kForbidden) {
    if (ctx.Method() == "GET" || ctx.Method() == "HEAD") {
      return i18n::T(lang, "forbidden_err_link_desc");
    }
    const std::any* value = ctx.Locals(web::csrf::kRefusalKey);
    const auto* refusal = value != nullptr ? std::any_cast<web::csrf::Refusal>(value) : nullptr;
    if (refusal != nullptr && !refusal->from.empty() && !refusal->site.empty()) {
      // An Origin or Referer of any length may come; the page shows its start.
      constexpr size_t kShown = 200;
      return i18n::T(lang, "forbidden_err_origin_desc", refusal->from.substr(0, kShown),
                     refusal->site);
    }
  }
  return i18n::T(lang, page.text_key);
}

view::Map ErrorPageBindings(const web::Ctx& ctx, const i18n::Lang& lang, const ErrorPage& page,
                            const site::Settings& site) {
  view::Map bindings;
  bindings.emplace("pageTitle", i18n::T(lang, page.title_key));
  bindings.emplace("code", page.code);
  bindings.emplace("text", ErrorText(ctx, lang, page));
  bindings.emplace("headTitle", handler::site_page::HeadTitle(site, lang));
  handler::site_page::AddBindings(bindings, site);
  return bindings;
}

bool IsUploadPath(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return web::EqualsIgnoreCase(path, admin::kUploadPath);
}

errors::Status AnswerUploadRefusal(web::Ctx& ctx, const errors::Error& err,
                                   size_t upload_max_bytes) {
  const int code = errors::CodeOf(err).value_or(kInternalError);
  const int status = code >= 400 && code < 600 ? code : kInternalError;
  ctx.Status(status);
  const boost::json::object body{
      {"error", admin::UploadRefusalText(i18n::Language(ctx), status, upload_max_bytes)}};
  ctx.SetBody(boost::json::serialize(body), "application/json; charset=utf-8");
  return {};
}

}  // namespace

// Three pages: not found for the framework's 404; a refusal page with status
// 403 for a request refused as forged from another site (it is no fault of
// the server, and the author who meets it learns what to do); the
// internal-error page (status 500) for everything else, 405 and the other
// framework codes included.
web::ErrorHandler getErrorHandler(size_t upload_max_bytes,
                                  std::shared_ptr<const handler::SiteSettings> site,
                                  language::Source current) {
  return [upload_max_bytes, site, current = std::move(current)](
             web::Ctx& ctx, const errors::Error& err) -> errors::Status {
    if (current && ctx.Locals(language::kLocalsKey) == nullptr) {
      ctx.SetLocals(std::string(language::kLocalsKey), current());
    }
    if (IsUploadPath(ctx.DecodedPath())) return AnswerUploadRefusal(ctx, err, upload_max_bytes);
    const ErrorPage& page = PageOf(err);
    ctx.Status(page.code);
    return ctx.Render("error",
                      view::Value(ErrorPageBindings(ctx, i18n::Language(ctx), page,
                                                    *handler::site_page::CurrentOf(site))),
                      "_layout");
  };
}

}  // namespace server
