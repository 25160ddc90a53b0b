// What a scripted save is told when it fails: an unanswered COMMIT is the one
// outcome that may have stored the write, and the author hears which, in the
// site's language.
#include "internal/handlers/admin/save_failure.h"

#include <gtest/gtest.h>

#include <utility>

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
  const char* russian_part;
  const char* english_part;
};

class SaveFailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(i18n::Init()); }
};

TEST_F(SaveFailureTest, TellsTheAuthorWhatFailedAndWhetherItMayBeStored) {
  const FailureCase cases[] = {
      {"commit unanswered",
       errors::Wrap(errors::Wrap(errors::Error("receive: server closed").WithKind(db::kErrBadConn),
                                 "outcome unknown")
                        .WithKind(db::kErrCommitOutcomeUnknown),
                    "commit"),
       500, kOutcomeUnknown, "неизвестно, сохранена ли статья", "whether the article was saved"},
      {"statement unanswered", errors::Error("timed out").WithKind(context::kDeadlineExceeded), 500,
       kOutcomeFailed, "не ответила вовремя", "did not answer in time"},
      {"broken connection before the commit",
       errors::Wrap(errors::Error("receive").WithKind(db::kErrBadConn), "exec"), 500,
       kOutcomeFailed, "не ответила вовремя", "did not answer in time"},
      {"database unreachable", errors::Error("no route").WithKind(db::kErrUnavailable), 500,
       kOutcomeFailed, "недоступна", "unavailable"},
      {"article gone", web::NewError(404), 404, kOutcomeFailed, "больше нет", "no longer exists"},
      {"refused by the server", web::NewError(403, "origin refused"), 403, kOutcomeFailed,
       "(origin refused)", "(origin refused)"},
      {"any other failure", errors::Error("duplicate key value"), 500, kOutcomeFailed,
       "Не сохранено: duplicate key value", "Not saved: duplicate key value"},
  };
  for (const FailureCase& c : cases) {
    for (const auto& [lang, part] : {std::pair{i18n::Lang{"ru"}, c.russian_part},
                                     std::pair{i18n::Lang{"en"}, c.english_part}}) {
      const SaveFailure failure = DescribeSaveFailure(lang, c.err, "save_unknown_article");
      EXPECT_EQ(failure.status, c.status) << c.name;
      EXPECT_EQ(failure.outcome, c.outcome) << c.name;
      EXPECT_NE(failure.message.find(part), std::string::npos)
          << c.name << " (" << lang.code << "): " << failure.message;
    }
  }
}

TEST_F(SaveFailureTest, OnlyAScriptThatPrefersJSONGetsIt) {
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
