// Each request's id and context through the request step (App::Serve): the
// X-Request-Id a client may bring or one made up, on every kind of answer,
// and the context that carries the id to the logger, across a restart on the
// pool and into the error handler of a refused request.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/logger/logger.h"
#include "common/web/app.h"
#include "common/web/test_http.h"

namespace web {
namespace {

namespace fs = std::filesystem;

// What the logger would add to a record made with this context.
std::string LoggedRequestId(const context::Context& ctx) {
  for (const logger::Attr& attr : logger::AttrFromCtx(ctx)) {
    if (attr.key == "request_id" && attr.value.is_string()) {
      return std::string(attr.value.as_string());
    }
  }
  return "(none)";
}

bool IsGenerated(std::string_view id) {
  return id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct SomeMark {};

class RequestIdTest : public ::testing::Test {
 protected:
  RequestIdTest()
      : root_(fs::temp_directory_path() / ("web-request-id-" + std::to_string(getpid()))),
        app_(Config{.error_handler = [this](Ctx& ctx, const errors::Error&) -> errors::Status {
                      error_handler_saw_ = LoggedRequestId(ctx.Context());
                      ctx.Status(500);
                      ctx.SendString("error page");
                      return {};
                    },
                    .body_limit = 16,
                    .header_limit = 1024}) {
    fs::create_directories(root_);
    std::ofstream(root_ / "style.css") << "body{}";
    app_.Static("/", root_);
    app_.Get("/", [this](Ctx& ctx) -> errors::Status {
      handler_saw_ = LoggedRequestId(ctx.Context());
      ctx.SendString(std::string(ctx.RequestID()));
      return {};
    });
    // On the IO thread a middleware derives a context of its own; the step
    // that hands over resumes in it, the request's id and all.
    app_.Use("/inline", [](Ctx& ctx) {
      ctx.SetContext(ctx.Context().WithValue<SomeMark>(1));
      return ctx.Next();
    });
    app_.Get("/inline", Placement::kFiber, [this](Ctx& ctx) -> errors::Status {
      if (ctx.OnIoThread()) {
        io_id_ = std::string(ctx.RequestID());
        return ctx.HandOver();
      }
      handler_saw_ = LoggedRequestId(ctx.Context());
      pool_saw_mark_ = ctx.Context().Value<SomeMark>() != nullptr;
      ctx.SendString(std::string(ctx.RequestID()));
      return {};
    });
  }
  ~RequestIdTest() override { fs::remove_all(root_); }

  testing::Response Serve(const std::string& raw) {
    return testing::ParseResponse(app_.Serve(raw));
  }

  const fs::path root_;
  App app_;
  std::string handler_saw_;
  std::string error_handler_saw_;
  std::string io_id_;
  bool pool_saw_mark_ = false;
};

TEST_F(RequestIdTest, ClientIdsAreKeptWhenWellFormedElseOneIsMade) {
  const std::string longest(64, 'a');
  const struct {
    const char* header;  // nullptr: none sent
    bool kept;
  } cases[] = {
      {"reader-1._Z9", true}, {longest.c_str(), true}, {nullptr, false}, {"", false},
      {"has space", false},   {"a/b", false},          {"ünï", false},   {"quote\"", false},
  };
  const std::string too_long(65, 'a');
  std::set<std::string> made;
  auto check = [&](const char* header, bool kept) {
    SCOPED_TRACE(header ? header : "(no header)");
    std::string raw = "GET / HTTP/1.1\r\nHost: t\r\n";
    if (header != nullptr) raw += "X-Request-Id: " + std::string(header) + "\r\n";
    const auto response = Serve(raw + "\r\n");
    ASSERT_EQ(response.status, 200);
    const std::string id = response.Header("X-Request-Id").value_or("(none)");
    EXPECT_EQ(response.body, id) << "the handler sees the id the client gets";
    EXPECT_EQ(handler_saw_, id) << "records the handler logs carry it";
    if (kept) {
      EXPECT_EQ(id, header);
    } else {
      EXPECT_TRUE(IsGenerated(id)) << id;
      EXPECT_TRUE(made.insert(id).second) << "made twice: " << id;
    }
  };
  for (const auto& c : cases) check(c.header, c.kept);
  check(too_long.c_str(), false);
}

TEST_F(RequestIdTest, EveryKindOfAnswerNamesItsRequest) {
  const struct {
    const char* name;
    std::string raw;
    int status;
    const char* kept;  // the client's id that comes back; nullptr: a made one
  } cases[] = {
      {"static file", "GET /style.css HTTP/1.1\r\nHost: t\r\nX-Request-Id: css-1\r\n\r\n", 200,
       "css-1"},
      {"not found", "GET /nothing HTTP/1.1\r\nHost: t\r\nX-Request-Id: nf-1\r\n\r\n", 500, "nf-1"},
      // Refused at the head's end, on its Content-Length: the head is known.
      {"length over the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nX-Request-Id: big-1\r\nContent-Length: 17\r\n\r\n" +
           std::string(17, 'x'),
       500, "big-1"},
      {"chunked body over the limit",
       "POST / HTTP/1.1\r\nHost: t\r\nX-Request-Id: big-2\r\nTransfer-Encoding: chunked\r\n\r\n"
       "11\r\n" +
           std::string(17, 'x') + "\r\n0\r\n\r\n",
       500, "big-2"},
      {"header over the limit",
       "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", 500, nullptr},
      {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\n",
       500, nullptr},
      {"invalid method", "PROPFIND / HTTP/1.1\r\nHost: t\r\n\r\n", 400, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error_handler_saw_ = "(not called)";
    const auto response = Serve(c.raw);
    EXPECT_EQ(response.status, c.status);
    const std::string id = response.Header("X-Request-Id").value_or("(none)");
    if (c.kept != nullptr) {
      EXPECT_EQ(id, c.kept);
    } else {
      EXPECT_TRUE(IsGenerated(id)) << id;
    }
    if (c.status == 500) {
      EXPECT_EQ(error_handler_saw_, id) << "the error handler logs with it";
    }
  }
}

TEST_F(RequestIdTest, AHandOverKeepsTheContextTheChainMade) {
  const auto response = Serve("GET /inline HTTP/1.1\r\nHost: t\r\n\r\n");
  ASSERT_EQ(response.status, 200);
  const std::string id = response.Header("X-Request-Id").value_or("(none)");
  EXPECT_TRUE(IsGenerated(id)) << id;
  EXPECT_EQ(io_id_, id);
  EXPECT_EQ(response.body, id);
  EXPECT_EQ(handler_saw_, id);
  EXPECT_TRUE(pool_saw_mark_) << "what middleware derived on the IO thread is kept";
}

}  // namespace
}  // namespace web
