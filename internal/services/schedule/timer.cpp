#include "internal/services/schedule/timer.h"

#include <utility>

#include "common/logger/logger.h"

namespace schedule {
namespace {

// How long the timer waits to read the time again after a failed read.
constexpr std::chrono::seconds kRetry{5};

}  // namespace

Timer::Timer(std::shared_ptr<const ArticleTimes> articles, std::shared_ptr<cachesync::Pages> pages,
             TimerOptions options)
    : articles_(std::move(articles)),
      pages_(std::move(pages)),
      options_(std::move(options)),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

Timer::~Timer() {
  thread_.request_stop();
  changed_.notify_all();
}

errors::Status Timer::Load(const context::Context& ctx) const {
  if (!options_.scheduling || !options_.scheduling()) {
    Set(std::nullopt);
    return {};
  }
  auto next = articles_->GetNextPublishTime(ctx);
  if (!next) {
    // The time may have changed unseen: try again soon rather than never.
    Set(Clock::now() + kRetry);
    return errors::Fail(errors::Wrap(std::move(next.error()), "read the next publish time"));
  }
  Set(*next);
  return {};
}

errors::Status Timer::Apply(std::string_view notice) const {
  (void)notice;
  return Load(context::Context::Background());
}

std::optional<Clock::time_point> Timer::Next() const {
  std::lock_guard lock(mu_);
  return next_;
}

void Timer::Set(std::optional<Clock::time_point> next) const {
  {
    std::lock_guard lock(mu_);
    next_ = next;
  }
  changed_.notify_all();
}

void Timer::Run(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (!next_) {
      changed_.wait(lock, stop, [this] { return next_.has_value(); });
      continue;
    }
    const Clock::time_point due = *next_;
    if (changed_.wait_until(lock, stop, due, [this, due] { return next_ != due; })) continue;
    if (stop.stop_requested()) break;
    next_.reset();
    lock.unlock();
    Reached(due);
    lock.lock();
  }
}

void Timer::Reached(Clock::time_point due) {
  pages_->Clear();
  if (options_.became_visible) options_.became_visible(due);
  if (auto loaded = Load(context::Context::Background()); !loaded) {
    logger::Warnf(context::Context::Background(), "publication timer: %s",
                  loaded.error().Message());
  }
  // Off the lock: a notice may set the timer meanwhile.
  std::this_thread::sleep_for(options_.settle);
  pages_->Clear();
}

}  // namespace schedule
