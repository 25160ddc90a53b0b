#include "common/logger/mail_queue.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "common/logger/sink.h"

namespace logger {
namespace {

// "1 e-mail record", "3 e-mail records".
std::string Records(std::uint64_t count, std::string_view kind = "") {
  return std::to_string(count) + " " + std::string(kind) + (count == 1 ? "record" : "records");
}

}  // namespace

struct MailQueue::State {
  State(Writer write_records, std::size_t max_records, Notice notice_lines, MailLimit mail_limit)
      : write(std::move(write_records)),
        capacity(max_records),
        notice(std::move(notice_lines)),
        limit(std::move(mail_limit)) {}

  const Writer write;
  const std::size_t capacity;
  const Notice notice;
  const MailLimit limit;

  mutable std::mutex mu;
  std::condition_variable wake;      // a record was queued, or Stop began
  std::condition_variable finished;  // the mail thread has ended
  std::deque<std::string> records;
  bool stopping = false;
  bool done = false;
  bool sending = false;
  std::uint64_t dropped_total = 0;
  std::uint64_t dropped_in_spell = 0;  // non-zero while a spell of dropping is open
  std::deque<std::chrono::steady_clock::time_point> recent_sends;  // within the last minute
  std::uint64_t left_out = 0;  // over the limit since the last mail
  std::uint64_t left_out_total = 0;

  void Tell(const std::string& line) const noexcept {
    try {
      if (notice) notice(line);
    } catch (...) {  // catch-all-ok: a notice writes to standard error, never suspends
      // A notice that cannot be written is not worth more than the record.
    }
  }

  // The mail thread: sends until stopped and drained.
  void Run();

  // Whether one more mail stays within the limit now; if so, counts it.
  // Called with `mu` held.
  bool TakeSendSlot() {
    if (limit.per_minute == 0) return true;
    const auto now = limit.now();
    while (!recent_sends.empty() && now - recent_sends.front() >= std::chrono::minutes(1)) {
      recent_sends.pop_front();
    }
    if (recent_sends.size() >= limit.per_minute) return false;
    recent_sends.push_back(now);
    return true;
  }

  // The note the next mail carries about the records left out before it.
  // Called with `mu` held.
  std::string TakeLeftOutNote() {
    const std::uint64_t count = std::exchange(left_out, 0);
    if (count == 0) return {};
    return "logger: " + Records(count, "e-mail ") + " left out before this one: at most " +
           std::to_string(limit.per_minute) + " go out a minute";
  }

  void Send(const std::string& record, const std::string& note) const noexcept {
    try {
      (void)write(record, note);
    } catch (...) {  // catch-all-ok: runs on the mail thread only
      // A writer that throws loses its record like one that fails.
    }
  }
};

void MailQueue::State::Run() {
  std::unique_lock lock(mu);
  for (;;) {
    wake.wait(lock, [&] { return stopping || !records.empty(); });
    if (records.empty()) break;
    const std::string record = std::move(records.front());
    records.pop_front();
    if (TakeSendSlot()) {
      const std::string note = TakeLeftOutNote();
      sending = true;
      lock.unlock();
      Send(record, note);
      lock.lock();
      sending = false;
    } else {
      ++left_out;
      ++left_out_total;
    }
    if (records.empty() && dropped_in_spell > 0) {
      const std::uint64_t dropped = std::exchange(dropped_in_spell, 0);
      lock.unlock();
      Tell("logger: e-mail queue emptied; " + Records(dropped) + " dropped while it was full");
      lock.lock();
    }
  }
  done = true;
  finished.notify_all();
}

MailQueue::MailQueue(Writer write, std::size_t capacity, Notice notice, MailLimit limit)
    : state_(
          std::make_shared<State>(std::move(write), capacity, std::move(notice), std::move(limit))),
      thread_([state = state_] { state->Run(); }) {}

MailQueue::~MailQueue() { Stop(kMailDrainAtExit); }

void MailQueue::Push(std::string_view record) noexcept {
  State& state = *state_;
  try {
    std::unique_lock lock(state.mu);
    if (state.stopping) return;
    if (state.records.size() >= state.capacity) {
      ++state.dropped_total;
      if (state.dropped_in_spell++ > 0) return;
      lock.unlock();
      state.Tell("logger: e-mail queue full at " + Records(state.capacity) +
                 "; dropping records until it empties");
      return;
    }
    state.records.emplace_back(record);
  } catch (...) {  // catch-all-ok: only the queue itself throws here
    // Out of memory: the record is lost.
    return;
  }
  state.wake.notify_one();
}

void MailQueue::Stop(std::chrono::milliseconds bound) noexcept {
  State& state = *state_;
  std::unique_lock lock(state.mu);
  if (state.stopping) return;
  state.stopping = true;
  state.wake.notify_one();
  const bool drained = state.finished.wait_for(lock, bound, [&] { return state.done; });
  const std::size_t unsent = drained ? 0 : state.records.size() + (state.sending ? 1 : 0);
  // Left behind, the thread ends after its current send instead of going on.
  state.records.clear();
  const std::uint64_t dropped = std::exchange(state.dropped_in_spell, 0);
  const std::uint64_t left_out = std::exchange(state.left_out, 0);
  lock.unlock();
  if (drained) {
    thread_.join();
  } else {
    thread_.detach();
  }
  if (dropped > 0) {
    state.Tell("logger: " + Records(dropped, "e-mail ") + " dropped while the queue was full");
  }
  if (unsent > 0) {
    state.Tell("logger: " + Records(unsent, "e-mail ") + " not sent before exit");
  }
  if (left_out > 0) {
    state.Tell("logger: " + Records(left_out, "e-mail ") + " left out over the limit of " +
               std::to_string(state.limit.per_minute) + " a minute");
  }
}

std::uint64_t MailQueue::Dropped() const {
  const std::lock_guard lock(state_->mu);
  return state_->dropped_total;
}

std::uint64_t MailQueue::LeftOut() const {
  const std::lock_guard lock(state_->mu);
  return state_->left_out_total;
}

MailQueue::Notice StderrNotice() {
  return [write = FdWriter(STDERR_FILENO)](std::string_view line) {
    (void)write(std::string(line) + "\n");
  };
}

}  // namespace logger
