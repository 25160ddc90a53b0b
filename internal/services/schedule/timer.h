// The publication timer: an article dated in the future appears on the
// public pages at its time, so every instance drops its cached pages then.
// Each instance keeps its own timer, set from the earliest time to come,
// read at start and again on every change notice.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/ports/cachesync.h"
#include "internal/ports/schedule.h"

namespace schedule {

using Clock = std::chrono::system_clock;

// The moment articles became visible: called once for each time the timer
// reaches, after the cached pages were dropped, with that time. Whatever
// follows an article's appearance (letters to readers, ...) starts here.
using BecameVisible = std::function<void(Clock::time_point due)>;

struct TimerOptions {
  // Whether the site holds articles back until their time; read each time
  // the timer is set, so a change of the choice counts at the next notice.
  std::function<bool()> scheduling;
  BecameVisible became_visible;
  // A page whose build read the lists just before the time may be stored
  // just after the drop; a second drop this long after removes it.
  std::chrono::milliseconds settle{300};
};

class Timer {
 public:
  Timer(std::shared_ptr<const ArticleTimes> articles, std::shared_ptr<cachesync::Pages> pages,
        TimerOptions options);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Reads the earliest time to come and sets the timer to it; with
  // scheduling off the timer rests and nothing is read.
  errors::Status Load(const context::Context& ctx) const;
  // Every notice may have changed an article's time: reads it again.
  errors::Status Apply(std::string_view notice) const;

  // When the timer fires next, if it is set (for the tests and the log).
  std::optional<Clock::time_point> Next() const;

 private:
  void Run(const std::stop_token& stop);
  void Set(std::optional<Clock::time_point> next) const;
  void Reached(Clock::time_point due);

  std::shared_ptr<const ArticleTimes> articles_;
  std::shared_ptr<cachesync::Pages> pages_;
  TimerOptions options_;
  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;
  mutable std::optional<Clock::time_point> next_;
  // Last: the thread starts once everything it reads is built.
  std::jthread thread_;
};

}  // namespace schedule
