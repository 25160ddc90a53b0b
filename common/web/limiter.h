// Fixed-window rate limiter per client: at most `max` requests per window;
// more are answered 429 with Retry-After.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "common/web/ctx.h"

namespace web::limiter {

struct Config {
  // Requests per window; 0 (or less) means 5.
  int max = 5;
  // Window length in whole seconds (a fraction is dropped); under one second
  // means 60 seconds.
  std::chrono::nanoseconds expiration = std::chrono::seconds(60);
  // The client's key; by default its TCP peer address.
  std::function<std::string(Ctx&)> key{};
  // The current time in seconds. By default a clock that a background task
  // advances once a second; tests give their own.
  std::function<int64_t()> clock{};
  // When set, only the requests it calls failed count, judged after the rest
  // of the chain has answered (a 401 of a credentials check, say): a page
  // that polls with the right credentials is never refused, while guesses
  // still are. A chain that ends in an error (a database down) is no guess
  // and never counts. A client over the limit is refused before the chain
  // runs.
  std::function<bool(const Ctx&)> counts_failure{};
  // When set, answers a refused request in place of the plain "Too Many
  // Requests"; the status 429 and Retry-After are set already, and the
  // seconds until the window ends are given.
  std::function<errors::Status(Ctx&, int64_t retry_after)> refuse{};
};

// Counts every request that reaches it, refused ones included, unless
// `counts_failure` says otherwise. Served responses get X-RateLimit-Limit,
// X-RateLimit-Remaining, X-RateLimit-Reset.
// A background task drops a client's entry once a window has passed since its
// latest request; it stops when the last copy of the handler is gone.
Handler New(Config config);

// The limiter in two parts, for a route whose handler reads a body and
// whose failures alone count: `guard`, a HeadGuard, refuses a client over
// the limit before its body is read; `counter`, placed just in front of the
// handler, counts a failure once the handler has answered and adds the
// X-RateLimit headers. Both share one table of clients.
struct Split {
  Handler guard;
  Handler counter;
};
Split NewSplit(Config config);

}  // namespace web::limiter
