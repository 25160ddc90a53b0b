// Config::default_headers through the request step (App::Serve): on every
// kind of answer once, unless the response set a header of that name itself
// (static files and errors set their own Cache-Control).
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/web/app.h"
#include "common/web/test_http.h"
#include "common/web/text.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// Gathers the values of all lines with that name, in order, so comparing with a one-element vector
// checks the value and that the header was sent exactly once.
std::vector<std::string> Values(const testing::Response& response, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [key, value] : response.headers) {
    if (EqualsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

class DefaultHeadersTest : public ::testing::Test {
 protected:
  DefaultHeadersTest()
      : root_(fs::temp_directory_path() / ("web-default-headers-" + std::to_string(getpid()))),
        app_(Config{.error_handler = [](Ctx& ctx, const errors::Error&) -> errors::Status {
                      ctx.Status(500);
                      ctx.SendString("error page");
                      return {};
                    },
                    .default_headers = {{"X-Content-Type-Options", "nosniff"},
                                        {"Cache-Control", "public"},
                                        {"Bad Name", "left out"},
                                        {"X-Note", "one\r\nInjected: yes"}},
                    .body_limit = 16}) {
    fs::create_directories(root_);
    std::ofstream(root_ / "style.css") << "body{}";
    fs::create_directories(root_ / "media");
    std::ofstream(root_ / "media" / "a.png") << "png";
    // Tried first: its files are immutable, the rest of the folder not.
    app_.Static("/media", root_ / "media", {.immutable = true});
    app_.Static("/", root_);
    app_.Get("/", [](Ctx& ctx) -> errors::Status {
      ctx.SendString("page");
      return {};
    });
    app_.Get("/own", [](Ctx& ctx) -> errors::Status {
      ctx.Set("cache-control", "no-store");
      ctx.SendString("own");
      return {};
    });
    // The answer of a step resumed after a hand-over still gets the
    // defaults, and only once.
    app_.Get("/inline", Placement::kFiber, [](Ctx& ctx) -> errors::Status {
      if (ctx.OnIoThread()) return ctx.HandOver();
      ctx.SendString("resumed");
      return {};
    });
  }
  ~DefaultHeadersTest() override { fs::remove_all(root_); }

  const fs::path root_;
  App app_;
};

TEST_F(DefaultHeadersTest, EveryAnswerCarriesThemOnceAndItsOwnHeaderWins) {
  const struct {
    const char* name;
    std::string raw;
    int status;
    const char* cache_control;
  } cases[] = {
      {"route", "GET / HTTP/1.1\r\nHost: t\r\n\r\n", 200, "public"},
      {"route that sets its own", "GET /own HTTP/1.1\r\nHost: t\r\n\r\n", 200, "no-store"},
      {"fiber route that handed over", "GET /inline HTTP/1.1\r\nHost: t\r\n\r\n", 200, "public"},
      {"static file", "GET /style.css HTTP/1.1\r\nHost: t\r\n\r\n", 200, "public, max-age=300"},
      {"static file of an immutable mount", "GET /media/a.png HTTP/1.1\r\nHost: t\r\n\r\n", 200,
       "public, max-age=31536000, immutable"},
      {"not found", "GET /nothing HTTP/1.1\r\nHost: t\r\n\r\n", 500, "no-store"},
      {"body over the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'x'), 500,
       "no-store"},
      {"invalid method", "PROPFIND / HTTP/1.1\r\nHost: t\r\n\r\n", 400, "no-store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto response = testing::ParseResponse(app_.Serve(c.raw));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(Values(response, "X-Content-Type-Options"), std::vector<std::string>{"nosniff"});
    EXPECT_EQ(Values(response, "Cache-Control"), std::vector<std::string>{c.cache_control});
    EXPECT_EQ(Values(response, "Bad Name"), std::vector<std::string>{});
    EXPECT_EQ(Values(response, "X-Note"), std::vector<std::string>{"one  Injected: yes"});
    EXPECT_EQ(Values(response, "Injected"), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace web
