#include "internal/middleware/language/language.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <string>

#include "common/web/app.h"

namespace {

TEST(LanguageTest, StoresRussianForEveryRequestAndPassesOn) {
  web::App app(web::Config{});
  app.Use(language::New());
  app.All("/:any", [](web::Ctx& ctx) -> errors::Status {
    const std::any* value = ctx.Locals("Language");
    // The pointer form of any_cast gives null for a value of another type, so a wrong type ends in
    // "none" and not in an exception.
    const auto* lang = value ? std::any_cast<language::Lang>(value) : nullptr;
    ctx.SendString(lang ? "lang=" + lang->code : "none");
    return {};
  });
  for (const char* method : {"GET", "POST", "DELETE"}) {
    // The query and the Accept-Language header both ask for "en"; neither may change the answer.
    const std::string response =
        app.Serve(std::string(method) +
                  " /page?lang=en HTTP/1.1\r\nHost: x\r\nAccept-Language: en\r\n"
                  "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n")) << method << ": " << response;
    EXPECT_TRUE(response.ends_with("\r\n\r\nlang=ru")) << method << ": " << response;
  }
}

// The site's choice is read at each request's start: a change reaches the
// next request without a restart.
TEST(LanguageTest, StoresTheCurrentChoiceOfEachRequest) {
  std::atomic<int> requests = 0;
  web::App app(web::Config{});
  app.Use(language::New(
      [&requests] { return language::Lang{requests.fetch_add(1) == 0 ? "en" : "ru"}; }));
  app.Get("/", [](web::Ctx& ctx) -> errors::Status {
    const auto* lang = std::any_cast<language::Lang>(ctx.Locals("Language"));
    ctx.SendString(lang ? "lang=" + lang->code : "none");
    return {};
  });
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_TRUE(app.Serve(request).ends_with("\r\n\r\nlang=en"));
  EXPECT_TRUE(app.Serve(request).ends_with("\r\n\r\nlang=ru"));
}

}  // namespace
