// The e-mail sink's queue: records wait in a bounded queue for the one thread
// that mails them, so a slow or silent mail server never holds up the thread
// that logs. A full queue drops records and says so, once per spell.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "common/logger/sink.h"

namespace logger {

class MailQueue {
 public:
  // Receives one line (no line end) about dropped or unsent records.
  using Notice = std::function<void(std::string_view line)>;

  // Starts the mail thread, which hands each record to `write` in the order
  // queued. At most `capacity` records wait; `notice` gets the lines
  //   "logger: e-mail queue full at N records; dropping records until it empties"
  //     when a spell of dropping starts,
  //   "logger: e-mail queue emptied; N records dropped while it was full"
  //     when the mail thread has caught up after that, and from Stop
  //   "logger: N e-mail records dropped while the queue was full" (a spell
  //     still open) and "logger: N e-mail records not sent before exit".
  MailQueue(Sink::Writer write, std::size_t capacity, Notice notice);
  // Stops with a short bound (see Stop).
  ~MailQueue();
  MailQueue(const MailQueue&) = delete;
  MailQueue& operator=(const MailQueue&) = delete;

  // Queues a copy of `record`, or drops it when the queue is full. Never
  // waits for the mail thread. After Stop, records are lost silently.
  void Push(std::string_view record) noexcept;

  // Refuses further records and gives the mail thread up to `bound` to send
  // what is queued. Whatever is still unsent then is lost, and the thread,
  // stuck in a send, is left to end with the process. Reports an open spell
  // of dropping with its count. Later calls do nothing.
  void Stop(std::chrono::milliseconds bound) noexcept;

  // Records dropped for a full queue since the start.
  std::uint64_t Dropped() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the mail thread, which may outlive this
  std::thread thread_;
};

// How long queued records may still go out when the process exits.
inline constexpr std::chrono::milliseconds kMailDrainAtExit = std::chrono::seconds(2);
inline constexpr std::size_t kMailQueueCapacity = 1000;

// Writes each notice as one line on standard error.
MailQueue::Notice StderrNotice();

}  // namespace logger
