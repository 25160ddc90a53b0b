// The queue in front of the standard output and file sinks: the logging
// thread formats a record and appends it to a bounded buffer, and one writer
// thread writes what has gathered (under load, a millisecond's records),
// many records with one call. A slow reader of the output (a pipe to a
// journal) then holds up no thread that logs. A full queue drops records and
// says so, once per spell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/errors/errors.h"

namespace logger {

class WriteQueue {
 public:
  // Writes a run of whole records, all of it or fails; the records are lost then.
  using Writer = std::function<errors::Status(std::string_view records)>;
  // Receives one line (no line end) about dropped or unwritten records.
  using Notice = std::function<void(std::string_view line)>;

  // Starts the writer thread, which hands the records to `write` in the
  // order queued, and a notice thread, so that a notice goes out even while
  // the writer is stuck. `name` names the output in the notices; at most
  // `capacity` bytes of records wait. `notice` gets the lines
  //   "logger: <name> queue full at N bytes; dropping records until it empties"
  //     when a spell of dropping starts,
  //   "logger: <name> queue emptied; N records dropped while it was full"
  //     when the writer has caught up after that, and from Stop
  //   "logger: N <name> records dropped while the queue was full" (a spell
  //     still open) and "logger: N <name> records not written before exit".
  WriteQueue(std::string name, Writer write, std::size_t capacity, Notice notice);
  // Stops with a short bound (see Stop).
  ~WriteQueue();
  WriteQueue(const WriteQueue&) = delete;
  WriteQueue& operator=(const WriteQueue&) = delete;

  // Queues a copy of `record`, or drops and counts it when it does not fit.
  // Never waits for the writer. After a Stop that drained the queue, writes
  // the record itself, so that nothing logged late in an exit is lost; after
  // one that gave up, the record is lost.
  void Push(std::string_view record) noexcept;

  // Waits until every record queued before the call is written (or failed),
  // for at most `bound`; false when some are still waiting then.
  bool Flush(std::chrono::milliseconds bound) noexcept;

  // Refuses to queue more and gives the writer up to `bound` to write what
  // is queued. Whatever is still unwritten then is lost, and the writer,
  // stuck in a write, is left to end with the process. Reports an open spell
  // of dropping with its count. Later calls do nothing.
  void Stop(std::chrono::milliseconds bound) noexcept;

  // Records dropped for a full queue since the start; never takes a lock.
  std::uint64_t Dropped() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads, which may outlive this
  std::thread writer_;
  std::thread notifier_;
};

// Bytes of records that may wait for standard output or the log file. Bytes,
// not records, because a record may be a few hundred bytes (the access log)
// or many kilobytes (an error text), and memory is what the bound is for:
// 4 MiB holds some 20,000 access records, seconds of a busy site's answers,
// which rides out a journal that pauses to rotate or sync, and costs nothing
// while the reader keeps up. While the writer is stuck, the batch it is
// writing (at most as much again) is held besides.
inline constexpr std::size_t kWriteQueueCapacity = std::size_t{4} << 20;
// How long queued records still have to be written when the process exits.
inline constexpr std::chrono::milliseconds kWriteDrainAtExit = std::chrono::seconds(1);

}  // namespace logger
