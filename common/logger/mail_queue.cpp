#include "common/logger/mail_queue.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace logger {
namespace {

// "1 e-mail record", "3 e-mail records".
std::string Records(std::uint64_t count, std::string_view kind = "") {
  return std::to_string(count) + " " + std::string(kind) + (count == 1 ? "record" : "records");
}

}  // namespace

struct MailQueue::State {
  State(Sink::Writer write_records, std::size_t max_records, Notice notice_lines)
      : write(std::move(write_records)), capacity(max_records), notice(std::move(notice_lines)) {}

  const Sink::Writer write;
  const std::size_t capacity;
  const Notice notice;

  mutable std::mutex mu;
  std::condition_variable wake;      // a record was queued, or Stop began
  std::condition_variable finished;  // the mail thread has ended
  std::deque<std::string> records;
  bool stopping = false;
  bool done = false;
  bool sending = false;
  std::uint64_t dropped_total = 0;
  std::uint64_t dropped_in_spell = 0;  // non-zero while a spell of dropping is open

  void Tell(const std::string& line) const noexcept {
    try {
      if (notice) notice(line);
    } catch (...) {
      // A notice that cannot be written is not worth more than the record.
    }
  }

  // The mail thread: sends until stopped and drained.
  void Run();

  void Send(const std::string& record) const noexcept {
    try {
      (void)write(record);
    } catch (...) {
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
    sending = true;
    lock.unlock();
    Send(record);
    lock.lock();
    sending = false;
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

MailQueue::MailQueue(Sink::Writer write, std::size_t capacity, Notice notice)
    : state_(std::make_shared<State>(std::move(write), capacity, std::move(notice))),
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
  } catch (...) {
    return;  // out of memory: the record is lost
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
}

std::uint64_t MailQueue::Dropped() const {
  const std::lock_guard lock(state_->mu);
  return state_->dropped_total;
}

MailQueue::Notice StderrNotice() {
  return [write = FdWriter(STDERR_FILENO)](std::string_view line) {
    (void)write(std::string(line) + "\n");
  };
}

}  // namespace logger
