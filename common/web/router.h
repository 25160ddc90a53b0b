// The route table: middleware and routes tried in registration order, with
// case- and trailing-slash-insensitive matching on the decoded path. A
// parameter fits only a non-empty, valid UTF-8 segment (`:id<int>`: an integer).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/web/ctx.h"

namespace web {

// One bit per recognised method.
enum Method : uint16_t {
  kGet = 1 << 0,
  kHead = 1 << 1,
  kPost = 1 << 2,
  kPut = 1 << 3,
  kDelete = 1 << 4,
  kConnect = 1 << 5,
  kOptions = 1 << 6,
  kTrace = 1 << 7,
  kPatch = 1 << 8,
};
inline constexpr uint16_t kAllMethods = 0x1FF;
// The methods whose body a route reads; any other request's body is left
// unread and its connection closed after the answer.
inline constexpr uint16_t kBodyMethods = kPost | kPut | kPatch;

// Middleware that decides on a request's head alone, such as a token check,
// a rate limiter or basic authentication. For a request that brings a body,
// the guards on its way run first, before any of the body is read: the body
// is read only when they all pass and a route that takes it (kBodyMethods)
// is next. A guard that answers, or fails, ends the request with the body
// unread. Its code after ctx.Next() then runs before the route does. Guards
// run on the IO thread that read the request and must not block.
struct HeadGuard {
  Handler handler;
};

// A route's own largest request body, in place of Config::body_limit, given
// among its handlers: `group.Post("/upload", BodyLimit{10 << 20}, handler)`.
// Its body is measured against it after the head guards passed, and a chunked
// body takes that much of the body memory budget.
struct BodyLimit {
  size_t bytes;
};

// A route whose parameters name data that only some values have (pages at
// top-level addresses), given among its handlers: the route matches only the
// paths whose segments `admits` accepts. To any other path it is as if the
// route were not there: no 405 for its methods, no body read for it. Called
// on the IO thread for every path the pattern fits: it must not block.
struct RouteFilter {
  std::function<bool(std::span<const std::string_view> segments)> admits;
};

// Where a route runs, given among its handlers where it is registered:
// `app.Get("/", Placement::kFiber, handler)`; kPool when none is given.
enum class Placement : uint8_t {
  // The whole chain runs on the IO thread that read the request, with no
  // hand-off at all: nothing on its way may wait.
  kIoThread,
  // The chain starts on the IO thread, so that a fast answer (a cache hit)
  // costs no hand-off. The first step that must wait returns ctx.HandOver()
  // instead, and then runs again on a fiber of that thread, where the
  // database's waits suspend (see suspend.h); the steps before it do not run
  // again. Nothing on its way may block otherwise (no sign-in hashing, no
  // files, no mail), and long work goes through suspend::Offload. An error
  // it returns is handled on the pool.
  kFiber,
  // The chain runs on the handler pool, where it may block.
  kPool,
};

// The bit of a method name (exact, upper case), or 0 when not recognised.
uint16_t MethodBit(std::string_view method);
// "GET, HEAD, POST" for the bits set, in a fixed order.
std::string AllowText(uint16_t methods);

namespace detail {

// A compiled route path such as "/article/edit/:id<int>".
class Pattern {
 public:
  explicit Pattern(std::string_view path);
  bool Fits(std::span<const std::string_view> segments) const;
  // The lower-case literal first segment; empty when it is a parameter or
  // the path is "/".
  std::string_view FirstLiteral() const;
  // Sets `params` to the route's parameters from `segments`, which Fits.
  void Bind(std::span<const std::string_view> segments,
            std::vector<std::pair<std::string_view, std::string_view>>& params) const;

 private:
  struct Segment {
    enum class Kind { kLiteral, kParam, kIntParam } kind;
    std::string text;  // lower-case literal or the parameter's name
  };
  std::vector<Segment> segments_;
};

class Router {
 public:
  // `prefix` "" runs for every path; otherwise for decoded paths that begin
  // with it, compared without letter case.
  void AddMiddleware(std::string prefix, Handler handler, bool guard = false);
  // `body_limit` 0: the server's.
  void AddRoute(uint16_t methods, std::string_view path, Handler handler,
                Placement placement = Placement::kPool, bool guard = false, size_t body_limit = 0,
                RouteFilter filter = {});
  // Whether a path whose first segment is `segment` (any letter case) is
  // taken by a middleware of a prefix or by a route that names that segment
  // literally.
  bool TakesFirstSegment(std::string_view segment) const;
  // The largest BodyLimit of any route; 0 when none has one.
  size_t LargestBodyLimit() const { return largest_body_limit_; }
  // The placement of the route that will answer this request (a middleware
  // that answers first does not change that); kPool when no route matches.
  Placement PlacementOf(const Ctx& ctx) const;
  // Runs the first entry after the current one that matches the request;
  // at the end: the 405 error (with Allow) or the 404 error.
  errors::Status Next(Ctx& ctx) const;

 private:
  struct Entry {
    bool is_route;
    uint16_t methods;
    std::string prefix;
    std::optional<Pattern> pattern;
    Handler handler;
    Placement placement = Placement::kPool;
    bool guard = false;
    size_t body_limit = 0;
    RouteFilter filter = {};
    bool Matches(std::span<const std::string_view> segments) const {
      return pattern->Fits(segments) && (!filter.admits || filter.admits(segments));
    }
  };
  // In the head phase: the chain stops before the route's own handlers;
  // `route` is the entry that will take the body, if any.
  static errors::Status EndHead(Ctx& ctx, const Entry* route);
  std::vector<Entry> entries_;
  size_t largest_body_limit_ = 0;
};

}  // namespace detail
}  // namespace web
