#include "internal/handlers/admin/save_failure.h"

#include <boost/json.hpp>

#include "common/context/context.h"
#include "common/db/server_errors.h"
#include "common/web/error.h"

namespace admin::detail {

SaveFailure DescribeSaveFailure(const errors::Error& err, std::string_view unknown_whether) {
  if (errors::Is(err, db::kErrCommitOutcomeUnknown)) {
    return {500, kOutcomeUnknown,
            "База данных не ответила на запись: неизвестно, " + std::string(unknown_whether) + "."};
  }
  if (const auto code = errors::CodeOf(err); code && *code >= 400 && *code < 500) {
    if (*code == 404) {
      return {404, kOutcomeFailed, "Не сохранено: этой записи больше нет, возможно, её удалили."};
    }
    return {*code, kOutcomeFailed, "Не сохранено: сервер отклонил запрос (" + err.Message() + ")."};
  }
  if (errors::Is(err, db::kErrUnavailable)) {
    return {500, kOutcomeFailed, "Не сохранено: база данных недоступна."};
  }
  if (errors::Is(err, context::kDeadlineExceeded) || errors::Is(err, db::kErrBadConn)) {
    return {500, kOutcomeFailed, "Не сохранено: база данных не ответила вовремя."};
  }
  return {500, kOutcomeFailed, "Не сохранено: " + err.Message()};
}

bool WantsJSON(std::string_view accept) {
  const size_t json = accept.find("application/json");
  return json != std::string_view::npos && json < accept.find("text/html");
}

errors::Status AnswerSave(web::Ctx& ctx, errors::Status done, std::string_view unknown_whether) {
  if (done || !WantsJSON(ctx.Get("Accept"))) return done;
  const SaveFailure failure = DescribeSaveFailure(done.error(), unknown_whether);
  ctx.Status(failure.status);
  ctx.SetBody(boost::json::serialize(
                  boost::json::object{{"error", failure.message}, {"outcome", failure.outcome}}),
              "application/json; charset=utf-8");
  return {};
}

}  // namespace admin::detail
