// How a pool behaves while its database cannot be reached: one connection
// attempt at a time, with a pause between attempts that grows up to a few
// seconds; the callers in between are refused at once with the last
// failure; and the outage is told as it begins, while it lasts and when it
// ends, for whoever logs it (the persistence layer logs nothing itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/db/conn.h"
#include "common/errors/errors.h"

namespace db {

struct OutageEvent {
  enum class Kind {
    kBegan,      // a new connection failed: `error` says why
    kContinues,  // still unreachable: `failed` requests since the last event
    kEnded,      // a connection was made again: `failed` requests in all
  };
  Kind kind = Kind::kBegan;
  std::string error;                   // the latest failure
  std::int64_t failed = 0;             // requests refused or failed meanwhile
  std::chrono::nanoseconds lasted{0};  // since the outage began
};
using OutageReport = std::function<void(const OutageEvent&)>;

// The pool's reconnection state; the pool calls it under its own lock.
class Reconnect {
 public:
  using Clock = Conn::Clock;
  static constexpr std::chrono::milliseconds kFirstPause{100};
  static constexpr std::chrono::seconds kLongestPause{4};
  // How often an outage that goes on is told again.
  static constexpr std::chrono::seconds kReportEvery{10};

  // Before a new connection is made. While the database is unreachable and
  // its next attempt is not due, or another caller is making it, the error
  // that refuses the caller at once; otherwise whether this caller's
  // connection is that attempt.
  errors::Result<bool> Admit(Clock::time_point now, std::vector<OutageEvent>& events);
  // The connection was made: an outage ends.
  void Connected(Clock::time_point now, std::vector<OutageEvent>& events);
  // Making it failed (not through the caller's context): an outage begins,
  // or the attempt that `probe` made failed and the next one waits longer.
  void Failed(const errors::Error& err, bool probe, Clock::time_point now,
              std::vector<OutageEvent>& events);
  // The caller's context ended while it made the attempt: the next caller
  // makes it instead.
  void Abandoned(bool probe);

  bool Down() const { return down_; }

 private:
  void CountFailure(Clock::time_point now, std::vector<OutageEvent>& events);

  bool down_ = false;
  bool attempting_ = false;
  std::chrono::nanoseconds pause_{0};
  Clock::time_point began_;
  Clock::time_point next_attempt_;
  Clock::time_point next_report_;
  std::optional<errors::Error> last_;
  std::int64_t failed_since_report_ = 0;
  std::int64_t failed_ = 0;
};

}  // namespace db
