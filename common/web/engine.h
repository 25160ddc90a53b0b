// Framework internals shared by the socket server and the in-process entry:
// taking a parsed request into a Ctx, static files, the chain with its error
// flow, and writing the response head. Not part of the public API.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http.hpp>

#include "common/web/app.h"
#include "common/web/ctx.h"
#include "common/web/router.h"
#include "common/web/static_files.h"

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

class Engine {
 public:
  explicit Engine(Config cfg);
  ~Engine();

  enum class Verdict { kOk, kInvalidMethod, kBadRequest };

  void ConfigureParser(RequestParser& parser) const;
  // Checks a request whose header is in: the method and the framing.
  Verdict CheckHeader(const RequestParser& parser) const;
  // Moves the parsed request into `ctx` (which must outlive nothing of the
  // parser: views point into the parser's message).
  void Intake(Ctx& ctx, RequestParser& parser, std::string_view ip) const;
  // The static file for a GET or HEAD request, or nullptr.
  const StaticFile* FindStatic(const Ctx& ctx, FileCache& cache, StaticFile& scratch) const;
  // Runs the chain; errors go to the error handler.
  void Dispatch(Ctx& ctx) const;
  // Runs the chain of a route added with GetInline on the calling IO thread.
  // False when the route is not one, or when it moved to the pool or failed:
  // then the request is ready to Dispatch on the pool.
  bool DispatchInline(Ctx& ctx) const;
  // A request the server could not read: the error for `code` goes to the
  // error handler with a Ctx that holds what is known of the request.
  void Refuse(Ctx& ctx, int code) const;
  // 400 "Invalid http method"; nothing else runs.
  static void InvalidMethod(Ctx& ctx);

  static void StartEmpty(Ctx& ctx, std::string_view ip);
  // The Ctx for a refused request: what the parser got of it, if anything.
  void StartRefused(Ctx& ctx, RequestParser& parser, std::string_view ip) const;
  static void WriteHead(const Ctx& ctx, std::string& out, std::string_view date, bool keep_alive,
                        bool http10);
  static void WriteStaticHead(const StaticFile& file, std::string& out, std::string_view date,
                              bool keep_alive, bool http10);
  static std::string_view ResponseBody(const Ctx& ctx) { return ctx.ResponseBody(); }
  static bool IsHead(const Ctx& ctx) { return ctx.method_bit_ == kHead; }
  static bool BodyAllowed(const Ctx& ctx);

  std::string ServeRaw(std::string_view raw);

  Config config;
  Router router;
  StaticFiles statics;
  std::unique_ptr<Server> server;

 private:
  void HandleError(Ctx& ctx, const errors::Error& err) const;
};

}  // namespace web::detail
