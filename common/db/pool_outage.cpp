#include "common/db/pool_outage.h"

#include <algorithm>

#include "common/db/server_errors.h"

namespace db {

errors::Result<bool> Reconnect::Admit(Clock::time_point now, std::vector<OutageEvent>& events) {
  if (!down_) return false;
  if (!attempting_ && now >= next_attempt_) {
    attempting_ = true;
    return true;
  }
  CountFailure(now, events);
  return errors::Fail(errors::Wrap(*last_, "database unavailable").WithKind(kErrUnavailable));
}

void Reconnect::Connected(Clock::time_point now, std::vector<OutageEvent>& events) {
  attempting_ = false;
  if (!down_) return;
  events.push_back({.kind = OutageEvent::Kind::kEnded,
                    .error = last_->Message(),
                    .failed = failed_,
                    .lasted = now - began_});
  *this = Reconnect();
}

void Reconnect::Failed(const errors::Error& err, bool probe, Clock::time_point now,
                       std::vector<OutageEvent>& events) {
  last_ = err;
  if (!down_) {
    down_ = true;
    began_ = now;
    pause_ = kFirstPause;
    next_attempt_ = now + pause_;
    next_report_ = now + kReportEvery;
    failed_ = 1;
    events.push_back({.kind = OutageEvent::Kind::kBegan, .error = err.Message(), .failed = 1});
    return;
  }
  if (probe) {
    attempting_ = false;
    pause_ = std::min<std::chrono::nanoseconds>(pause_ * 2, kLongestPause);
    next_attempt_ = now + pause_;
  }
  CountFailure(now, events);
}

void Reconnect::Abandoned(bool probe) {
  if (probe) attempting_ = false;
}

void Reconnect::CountFailure(Clock::time_point now, std::vector<OutageEvent>& events) {
  ++failed_;
  ++failed_since_report_;
  if (now < next_report_) return;
  events.push_back({.kind = OutageEvent::Kind::kContinues,
                    .error = last_->Message(),
                    .failed = failed_since_report_,
                    .lasted = now - began_});
  failed_since_report_ = 0;
  next_report_ = now + kReportEvery;
}

}  // namespace db
