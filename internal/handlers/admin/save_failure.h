// A save that fails, as the editor's script learns of it: the script asks
// for JSON and keeps the author's form on the page; a browser without the
// script gets the error page as before.
#pragma once

#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/web/ctx.h"

namespace admin::detail {

// "unknown": the write may have been stored (its COMMIT went unanswered);
// "failed": nothing was stored.
inline constexpr std::string_view kOutcomeUnknown = "unknown";
inline constexpr std::string_view kOutcomeFailed = "failed";

struct SaveFailure {
  int status = 500;
  std::string_view outcome = kOutcomeFailed;
  std::string message;  // for the author, in Russian
};

// What the author is told of `err`, the failure of a save; `unknown_whether`
// names what may have been stored ("сохранена ли статья").
SaveFailure DescribeSaveFailure(const errors::Error& err, std::string_view unknown_whether);

// True when an Accept header asks for JSON before HTML, as the editor's
// script does.
bool WantsJSON(std::string_view accept);

// `done` as it is, unless it failed on a request that wants JSON: then the
// failure is answered as {"error", "outcome"} with its status. The handler
// has logged the failure already.
errors::Status AnswerSave(web::Ctx& ctx, errors::Status done, std::string_view unknown_whether);

}  // namespace admin::detail
