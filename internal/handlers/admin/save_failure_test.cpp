// What a scripted save is told when it fails: an unanswered COMMIT is the one
// outcome that may have stored the write, and the author hears which.
#include "internal/handlers/admin/save_failure.h"

#include <gtest/gtest.h>

#include "common/context/context.h"
#include "common/db/server_errors.h"
#include "common/web/error.h"

namespace admin::detail {
namespace {

struct FailureCase {
  const char* name;
  errors::Error err;
  int status;
  std::string_view outcome;
  const char* message_part;
};

TEST(SaveFailureTest, TellsTheAuthorWhatFailedAndWhetherItMayBeStored) {
  const FailureCase cases[] = {
      {"commit unanswered",
       errors::Wrap(errors::Wrap(errors::Error("receive: server closed").WithKind(db::kErrBadConn),
                                 "outcome unknown")
                        .WithKind(db::kErrCommitOutcomeUnknown),
                    "commit"),
       500, kOutcomeUnknown, "неизвестно, сохранена ли статья"},
      {"statement unanswered", errors::Error("timed out").WithKind(context::kDeadlineExceeded), 500,
       kOutcomeFailed, "не ответила вовремя"},
      {"broken connection before the commit",
       errors::Wrap(errors::Error("receive").WithKind(db::kErrBadConn), "exec"), 500,
       kOutcomeFailed, "не ответила вовремя"},
      {"database unreachable", errors::Error("no route").WithKind(db::kErrUnavailable), 500,
       kOutcomeFailed, "недоступна"},
      {"article gone", web::NewError(404), 404, kOutcomeFailed, "больше нет"},
      {"refused by the server", web::NewError(403, "origin refused"), 403, kOutcomeFailed,
       "origin refused"},
      {"any other failure", errors::Error("duplicate key value"), 500, kOutcomeFailed,
       "Не сохранено: duplicate key value"},
  };
  for (const FailureCase& c : cases) {
    const SaveFailure failure = DescribeSaveFailure(c.err, "сохранена ли статья");
    EXPECT_EQ(failure.status, c.status) << c.name;
    EXPECT_EQ(failure.outcome, c.outcome) << c.name;
    EXPECT_NE(failure.message.find(c.message_part), std::string::npos)
        << c.name << ": " << failure.message;
  }
}

TEST(SaveFailureTest, OnlyAScriptThatPrefersJSONGetsIt) {
  const struct {
    std::string_view accept;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"application/json, text/html;q=0.5", true},
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},
      {"text/html, application/json", false},
      {"*/*", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WantsJSON(c.accept), c.json) << c.accept;
}

}  // namespace
}  // namespace admin::detail
