#include "common/logger/write_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace logger {
namespace {

// "1 record", "3 standard output records".
std::string Records(std::uint64_t count, std::string_view kind = "") {
  std::string text = std::to_string(count) + " ";
  if (!kind.empty()) text.append(kind).push_back(' ');
  return text + (count == 1 ? "record" : "records");
}

// A writer that wrote less than this ago waits this long, or until this
// much has gathered, before it writes again: a busy server then wakes it a
// thousand times a second at most, not once a record, and each write carries
// many records. A record after a quiet spell is written at once.
constexpr std::chrono::milliseconds kGather = std::chrono::milliseconds(1);
constexpr std::size_t kGatherBytes = 64 * 1024;
// A batch buffer bigger than this is given back after its write, so that a
// spell of a stuck reader does not keep its peak memory for good.
constexpr std::size_t kKeptBuffer = 256 * 1024;
// Notices waiting for standard error beyond this are not worth the memory:
// there are at most a few per spell.
constexpr std::size_t kMaxNotices = 16;
// What the notices of Stop get after the drain bound: standard error may be
// the very pipe that is stuck.
constexpr std::chrono::milliseconds kNoticeBound = std::chrono::milliseconds(200);

}  // namespace

struct WriteQueue::State {
  State(std::string output_name, Writer write_records, std::size_t max_bytes, Notice notice_lines)
      : name(std::move(output_name)),
        write(std::move(write_records)),
        capacity(max_bytes),
        notice(std::move(notice_lines)) {}

  const std::string name;
  const Writer write;
  const std::size_t capacity;
  const Notice notice;

  std::mutex mu;
  std::condition_variable wake;     // records were queued, or Stop began
  std::condition_variable written;  // a batch went out, or the writer ended
  std::string pending;              // whole records, in the order queued
  std::size_t pending_records = 0;
  std::size_t writing_records = 0;   // in the batch the writer holds
  std::uint64_t queued_total = 0;    // records accepted since the start
  std::uint64_t finished_total = 0;  // of those, written or failed
  bool stopping = false;
  bool writer_done = false;
  bool abandoned = false;  // Stop gave up waiting for the writer
  std::atomic<std::uint64_t> dropped_total = 0;
  std::uint64_t dropped_in_spell = 0;  // non-zero while a spell of dropping is open

  std::condition_variable notice_wake;  // a notice was queued, or Stop is done with them
  std::condition_variable notices_out;  // the notice thread has ended
  std::deque<std::string> notices;
  bool notices_closed = false;
  bool notifier_done = false;

  // Queues a notice line for the notice thread. Called with `mu` held.
  void Tell(std::string line) {
    if (notices.size() >= kMaxNotices) return;
    notices.push_back(std::move(line));
    notice_wake.notify_one();
  }

  void Say(const std::string& line) const noexcept {
    try {
      if (notice) notice(line);
    } catch (...) {  // catch-all-ok: runs on the notice thread only
      // A notice that cannot be written is not worth more than the record.
    }
  }

  void Write(std::string_view records) const noexcept {
    try {
      (void)write(records);
    } catch (...) {  // catch-all-ok: runs on the writer thread only
      // A writer that throws loses its records like one that fails.
    }
  }

  void RunWriter();
  void RunNotifier();
};

void WriteQueue::State::RunWriter() {
  std::string batch;
  std::chrono::steady_clock::time_point last_write{};
  std::unique_lock lock(mu);
  for (;;) {
    wake.wait(lock, [&] { return stopping || !pending.empty(); });
    if (pending.empty()) break;
    if (std::chrono::steady_clock::now() - last_write < kGather) {
      wake.wait_for(lock, kGather, [&] { return stopping || pending.size() >= kGatherBytes; });
    }
    batch.swap(pending);
    writing_records = std::exchange(pending_records, 0);
    lock.unlock();
    Write(batch);
    last_write = std::chrono::steady_clock::now();
    if (batch.capacity() > kKeptBuffer) {
      std::string().swap(batch);
    } else {
      batch.clear();
    }
    lock.lock();
    finished_total += std::exchange(writing_records, 0);
    if (pending.empty() && dropped_in_spell > 0 && !abandoned) {
      Tell("logger: " + name + " queue emptied; " + Records(std::exchange(dropped_in_spell, 0)) +
           " dropped while it was full");
    }
    written.notify_all();
  }
  writer_done = true;
  written.notify_all();
}

void WriteQueue::State::RunNotifier() {
  std::unique_lock lock(mu);
  for (;;) {
    notice_wake.wait(lock, [&] { return notices_closed || !notices.empty(); });
    if (notices.empty()) break;
    const std::string line = std::move(notices.front());
    notices.pop_front();
    lock.unlock();
    Say(line);
    lock.lock();
  }
  notifier_done = true;
  notices_out.notify_all();
}

WriteQueue::WriteQueue(std::string name, Writer write, std::size_t capacity, Notice notice)
    : state_(
          std::make_shared<State>(std::move(name), std::move(write), capacity, std::move(notice))),
      writer_([state = state_] { state->RunWriter(); }),
      notifier_([state = state_] { state->RunNotifier(); }) {}

WriteQueue::~WriteQueue() { Stop(kWriteDrainAtExit); }

void WriteQueue::Push(std::string_view record) noexcept {
  State& state = *state_;
  try {
    std::unique_lock lock(state.mu);
    if (state.stopping) {
      // Late in an exit: with the writer gone, this thread writes, in order
      // under the lock; with the writer stuck, a write would be stuck too.
      if (state.writer_done && !state.abandoned) state.Write(record);
      return;
    }
    // One record bigger than the whole queue still goes out alone.
    if (!state.pending.empty() && state.pending.size() + record.size() > state.capacity) {
      state.dropped_total.fetch_add(1, std::memory_order_relaxed);
      if (state.dropped_in_spell++ == 0) {
        state.Tell("logger: " + state.name + " queue full at " + std::to_string(state.capacity) +
                   " bytes; dropping records until it empties");
      }
      return;
    }
    // The writer sleeps on an empty queue, or gathers until kGatherBytes:
    // only the records that find it so wake it.
    const bool wake =
        state.pending.empty() || (state.pending.size() < kGatherBytes &&
                                  state.pending.size() + record.size() >= kGatherBytes);
    const std::size_t needed = state.pending.size() + record.size();
    if (needed > state.pending.capacity() && needed > kKeptBuffer) {
      // Past a small batch the output is falling behind: room for the whole
      // queue at once, so this thread never copies megabytes under the lock.
      state.pending.reserve(std::max(needed, state.capacity));
    }
    state.pending.append(record);
    ++state.pending_records;
    ++state.queued_total;
    lock.unlock();
    if (wake) state.wake.notify_one();
  } catch (...) {  // catch-all-ok: only the queue itself throws here, nothing suspends
    // Out of memory: the record is lost.
  }
}

bool WriteQueue::Flush(std::chrono::milliseconds bound) noexcept {
  State& state = *state_;
  std::unique_lock lock(state.mu);
  const std::uint64_t target = state.queued_total;
  state.written.wait_for(lock, bound, [&] {
    return state.finished_total >= target || state.writer_done || state.abandoned;
  });
  return state.finished_total >= target;
}

void WriteQueue::Stop(std::chrono::milliseconds bound) noexcept {
  State& state = *state_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock lock(state.mu);
  if (state.stopping) return;
  state.stopping = true;
  state.wake.notify_one();
  const bool drained = state.written.wait_until(lock, deadline, [&] { return state.writer_done; });
  std::size_t unwritten = 0;
  if (!drained) {
    // Left behind, the writer ends after its current write instead of going on.
    state.abandoned = true;
    unwritten = state.pending_records + state.writing_records;
    state.pending.clear();
    state.pending_records = 0;
  }
  if (const std::uint64_t dropped = std::exchange(state.dropped_in_spell, 0); dropped > 0) {
    state.Tell("logger: " + Records(dropped, state.name) + " dropped while the queue was full");
  }
  if (unwritten > 0) {
    state.Tell("logger: " + Records(unwritten, state.name) + " not written before exit");
  }
  state.notices_closed = true;
  state.notice_wake.notify_one();
  const bool told = state.notices_out.wait_until(
      lock, std::max(deadline, std::chrono::steady_clock::now() + kNoticeBound),
      [&] { return state.notifier_done; });
  lock.unlock();
  for (auto [thread, done] : {std::pair{&writer_, drained}, std::pair{&notifier_, told}}) {
    if (done) {
      thread->join();
    } else {
      thread->detach();
    }
  }
}

std::uint64_t WriteQueue::Dropped() const noexcept {
  return state_->dropped_total.load(std::memory_order_relaxed);
}

}  // namespace logger
