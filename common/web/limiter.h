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
  // still are. A client over the limit is refused before the chain runs.
  std::function<bool(const Ctx&)> counts_failure{};
};

// Counts every request that reaches it, refused ones included, unless
// `counts_failure` says otherwise. Served responses get X-RateLimit-Limit,
// X-RateLimit-Remaining, X-RateLimit-Reset.
// A background task drops a client's entry once a window has passed since its
// latest request; it stops when the last copy of the handler is gone.
Handler New(Config config);

}  // namespace web::limiter
