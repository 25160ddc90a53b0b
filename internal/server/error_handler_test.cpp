// The error handler inside an application: which page, status and bindings
// each kind of error gets, and the plain answer when rendering fails.
#include <gtest/gtest.h>

#include "common/view/value.h"
#include "common/web/app.h"
#include "common/web/error.h"
#include "common/web/test_http.h"
#include "internal/i18n/i18n.h"
#include "internal/server/server.h"

namespace server {
namespace {

// Records what the error handler asked for and prints it; fails on demand.
class RecordingViews final : public web::Views {
 public:
  // There are no template files behind this double, so loading has nothing to do and succeeds.
  errors::Status Load() override { return {}; }
  errors::Status Render(std::string& out, std::string_view name, const view::Value& bindings,
                        std::string_view layout) override {
    // Checked before out is written, so a failed rendering leaves no partial text behind.
    if (fail) return errors::Fail("render: template error does not exist");
    // Flattens the call into one line that a test can compare whole. The closing count of
    // bindings, 4 for an error page, exposes an extra binding that the printed ones would not
    // show.
    out = std::string(name) + " in " + std::string(layout) + ": " +
          bindings.Lookup("code").ToText() + " | " +
          std::string(bindings.Lookup("pageTitle").AsText()) + " | " +
          std::string(bindings.Lookup("text").AsText()) + " | " +
          std::string(bindings.Lookup("headTitle").AsText()) + " | " +
          std::to_string(bindings.Size());
    return {};
  }
  // Can be flipped after the application is built, because the fixture and the application share
  // this object.
  bool fail = false;
};

class ErrorHandlerTest : public ::testing::Test {
 protected:
  // views_ is declared before app_ and so is built first; the other order would hand the
  // application an empty pointer. The texts are loaded before any request is sent, since the
  // handler looks them up while answering.
  ErrorHandlerTest()
      : views_(std::make_shared<RecordingViews>()),
        app_(web::Config{.views = views_, .error_handler = getErrorHandler()}) {
    EXPECT_TRUE(i18n::Init().has_value());
    app_.Get("/missing",
             [](web::Ctx&) -> errors::Status { return errors::Fail(web::NewError(404)); });
    // Two layers of wrapping around the 404: the handler must still find the code inside.
    app_.Get("/wrapped", [](web::Ctx&) -> errors::Status {
      return errors::Fail(errors::Wrap(errors::Wrap(web::NewError(404), "get"), "select"));
    });
    app_.Get("/db", [](web::Ctx&) -> errors::Status { return errors::Fail("connection refused"); });
    app_.All("/forged", [](web::Ctx&) -> errors::Status {
      return errors::Fail(errors::Wrap(web::NewError(403), "origin check"));
    });
    // Carries a code that has no page of its own, so it must end as 500.
    app_.Get("/teapot",
             [](web::Ctx&) -> errors::Status { return errors::Fail(web::NewError(418)); });
  }

  // Takes the method and path only, as in "GET /db". The zero Content-Length lets a POST be
  // complete without a body.
  web::testing::Response Send(const std::string& request_line) {
    return web::testing::ParseResponse(
        app_.Serve(request_line + " HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n"));
  }

  std::shared_ptr<RecordingViews> views_;
  web::App app_;
};

TEST_F(ErrorHandlerTest, NotFoundForbiddenAndEveryOtherErrorGetTheirPages) {
  const std::string head_title = i18n::T(i18n::Lang{"ru"}, "head_title");
  const std::string not_found =
      "error in _layout: 404 | Страница не найдена | "
      "Запрашиваемая вами страница не найдена | " +
      head_title + " | 4";
  const std::string internal =
      "error in _layout: 500 | Внутренняя ошибка | "
      "Внутренняя ошибка сервера, идем исправлять... | " +
      head_title + " | 4";
  const std::string forbidden =
      "error in _layout: 403 | Запрос отклонён | "
      "Форма отправлена с другого сайта. Откройте её на этом сайте и отправьте снова | " +
      head_title + " | 4";
  // The body is a reference to one of the strings above, which must outlive the table.
  const struct {
    const char* request;
    int status;
    const std::string& body;
  } cases[] = {
      {"GET /missing", 404, not_found}, {"GET /wrapped", 404, not_found},
      {"GET /nowhere", 404, not_found}, {"GET /db", 500, internal},
      {"GET /teapot", 500, internal},   {"POST /missing", 500, internal},
      {"POST /forged", 403, forbidden},
  };
  for (const auto& c : cases) {
    const auto response = Send(c.request);
    EXPECT_EQ(response.status, c.status) << c.request;
    EXPECT_EQ(response.body, c.body) << c.request;
  }
  // The path has only a GET route, so the framework refuses the POST. The page says 500, yet the
  // Allow header must survive.
  EXPECT_TRUE(Send("POST /missing").Header("Allow").has_value());
}

TEST_F(ErrorHandlerTest, AFailedRenderingIsAnsweredWithPlainInternalServerError) {
  views_->fail = true;
  // Even the 404 becomes a 500 once its page can't be rendered.
  for (const char* request : {"GET /missing", "GET /db", "POST /db"}) {
    const auto response = Send(request);
    EXPECT_EQ(response.status, 500) << request;
    EXPECT_EQ(response.body, "Internal Server Error") << request;
  }
}

}  // namespace
}  // namespace server
