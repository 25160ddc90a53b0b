// Framework internals that the request step (request_step.h) is made of:
// taking a parsed request into a Ctx with its id and context, static files,
// the chain with its error flow, and writing the response head. Not part of
// the public API.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http.hpp>

#include "common/web/app.h"
#include "common/web/body_budget.h"
#include "common/web/ctx.h"
#include "common/web/router.h"
#include "common/web/static_files.h"
#include "common/web/tls.h"

namespace web::detail {

namespace http = boost::beast::http;
using RequestParser = http::request_parser<http::string_body>;

class Server;

// The Date header's text, rebuilt once a second; one per thread.
class DateCache {
 public:
  std::string_view Now();

 private:
  std::time_t second_ = 0;
  std::string text_;
};

// The status for a request the parser refused: 431, 413 or 400.
int RefusalCode(const boost::system::error_code& ec);

// A client's own X-Request-Id is kept when it is 1 to 64 characters of
// letters, digits, '.', '_' and '-'; anything else could forge log lines.
bool IsValidRequestId(std::string_view id);

// Ids for requests that bring none: 16 hex digits, distinct for every
// request of the process (a bijection of a counter) and not guessable
// from one run to the next (a random start).
class RequestIds {
 public:
  RequestIds();
  void Next(std::string& out);

 private:
  const uint64_t seed_;
  std::atomic<uint64_t> count_{0};
};

class Engine {
 public:
  explicit Engine(Config cfg);
  ~Engine();

  enum class Verdict { kOk, kInvalidMethod, kBadRequest };

  void ConfigureParser(RequestParser& parser) const;
  // The largest body of the request's route, once its head guards passed.
  size_t BodyLimitFor(const Ctx& ctx) const;
  // Checks a request whose header is in: the method, the framing and Host.
  Verdict CheckHeader(const RequestParser& parser) const;
  // Moves the parsed request into `ctx` (whose views point into the
  // parser's message, which must outlive them) and gives it its id and a
  // context derived from `base`.
  void Intake(Ctx& ctx, RequestParser& parser, std::string_view ip, const context::Context& base);
  // The static file for a GET or HEAD request, or nullptr.
  const StaticFile* FindStatic(const Ctx& ctx, FileCache& cache, StaticFile& scratch) const;
  // What the head guards of a request whose body is unread decided.
  enum class HeadOutcome { kAnswered, kSkipBody, kReadBody };
  // Runs those guards (see HeadGuard) on the calling thread; their error,
  // when one failed. Afterwards the chain runs without them.
  errors::Result<HeadOutcome> RunHead(Ctx& ctx) const;
  // Moves the body, read after the head, into `ctx`.
  static void TakeBody(Ctx& ctx, RequestParser& parser);
  // Frees the memory of the request's body.
  static void DropBody(Ctx& ctx);
  // Runs the chain; errors go to the error handler.
  void Dispatch(Ctx& ctx) const;
  // Runs on the calling IO thread what the route's placement puts there: the
  // whole chain of a kIoThread route, the start of a kFiber route's. Where
  // the rest runs: kIoThread when nothing is left (answered), kFiber for
  // Resume on the fiber, kPool for Dispatch on the pool; or the error the
  // chain ended with, for Fail on the pool (error handling logs and may
  // mail).
  errors::Result<Placement> Start(Ctx& ctx) const;
  // The rest of a request that handed over (Ctx::HandOver): the step that
  // did, and the chain after it. The error it ends with is for Fail.
  errors::Status Resume(Ctx& ctx) const;
  // The error handler for `err`.
  void Fail(Ctx& ctx, const errors::Error& err) const { HandleError(ctx, err); }
  // A request the server could not read: the error for `code` goes to the
  // error handler with a Ctx that holds what is known of the request.
  void Refuse(Ctx& ctx, int code) const;
  // 400 "Invalid http method"; nothing else runs.
  static void InvalidMethod(Ctx& ctx);

  // A Ctx for a request of which nothing is known, with its id and context.
  void StartEmpty(Ctx& ctx, std::string_view ip, const context::Context& base);
  // The Ctx for a refused request: what the parser got of it, if anything.
  // `head_read` says that every header line was parsed, though the parser
  // stopped at the head's end (a Content-Length past the body limit).
  void StartRefused(Ctx& ctx, RequestParser& parser, std::string_view ip,
                    const context::Context& base, bool head_read = false);
  // Write the response head into `out` and return the body to send after
  // it for GET (HEAD sends none). A shared body answered with 200 goes in
  // the coding the request prefers, or as 304 when the request holds it
  // already. Errors and responses that set a cookie are never stored.
  std::string_view WriteHead(const Ctx& ctx, std::string& out, std::string_view date,
                             bool keep_alive, bool http10) const;
  // Static files also answer If-Modified-Since, and are kept for a year when
  // asked for with a version ("?v=…"), else for five minutes. A file sent in
  // slices (StaticFile::stream) returns no body here: its bytes follow the
  // head from its descriptor.
  std::string_view WriteStaticHead(const StaticFile& file, const Ctx& ctx, std::string& out,
                                   std::string_view date, bool keep_alive, bool http10) const;
  static bool IsHead(const Ctx& ctx) { return ctx.method_bit_ == kHead; }

  // Raw request bytes through the request step on the calling thread.
  std::string ServeRaw(std::string_view raw);

  Config config;
  BodyBudget body_budget{config.body_memory_limit};
  Router router;
  StaticFiles statics;
  RequestIds request_ids;
  // When the listener speaks TLS: its certificate and key, loaded at start.
  std::optional<TlsContexts> tls;
  std::unique_ptr<Server> server;

 private:
  struct DefaultHeader {
    std::string name;
    std::string line;  // "Name: value\r\n"
  };

  void HandleError(Ctx& ctx, const errors::Error& err) const;
  // The lines of config.default_headers whose names the header lines of
  // `out` from `from` on lack.
  void AppendDefaultHeaders(std::string& out, size_t from) const;
  // The client's X-Request-Id or a new one, and the request's context:
  // `base` with the id as the log attribute "request_id".
  void Identify(Ctx& ctx, const context::Context& base);

  std::vector<DefaultHeader> default_headers_;
};

}  // namespace web::detail
