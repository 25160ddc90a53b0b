#include "internal/handlers/admin/save_failure.h"

#include <boost/json.hpp>

#include "common/context/context.h"
#include "common/db/server_errors.h"
#include "common/web/error.h"

namespace admin::detail {

SaveFailure DescribeSaveFailure(const i18n::Lang& lang, const errors::Error& err,
                                std::string_view unknown_whether) {
  if (errors::Is(err, db::kErrCommitOutcomeUnknown)) {
    return {500, kOutcomeUnknown,
            i18n::T(lang, "save_outcome_unknown", i18n::T(lang, unknown_whether))};
  }
  if (const auto code = errors::CodeOf(err); code && *code >= 400 && *code < 500) {
    if (*code == 404) return {404, kOutcomeFailed, i18n::T(lang, "save_failed_gone")};
    return {*code, kOutcomeFailed, i18n::T(lang, "save_failed_refused", err.Message())};
  }
  if (errors::Is(err, db::kErrUnavailable)) {
    return {500, kOutcomeFailed, i18n::T(lang, "save_failed_db_unavailable")};
  }
  if (errors::Is(err, context::kDeadlineExceeded) || errors::Is(err, db::kErrBadConn)) {
    return {500, kOutcomeFailed, i18n::T(lang, "save_failed_db_timeout")};
  }
  return {500, kOutcomeFailed, i18n::T(lang, "save_failed_other", err.Message())};
}

bool WantsJSON(std::string_view accept) {
  const size_t json = accept.find("application/json");
  return json != std::string_view::npos && json < accept.find("text/html");
}

errors::Status AnswerSave(web::Ctx& ctx, errors::Status done, std::string_view unknown_whether) {
  if (done || !WantsJSON(ctx.Get("Accept"))) return done;
  const SaveFailure failure =
      DescribeSaveFailure(i18n::Language(ctx), done.error(), unknown_whether);
  ctx.Status(failure.status);
  ctx.SetBody(boost::json::serialize(
                  boost::json::object{{"error", failure.message}, {"outcome", failure.outcome}}),
              "application/json; charset=utf-8");
  return {};
}

}  // namespace admin::detail
