// The e-mail sink's queue: records wait in a bounded queue for the one thread
// that mails them, so a slow or silent mail server never holds up the thread
// that logs. A full queue drops records and says so, once per spell; past a
// number of mails a minute, records are left out and the next mail says how
// many.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "common/errors/errors.h"

namespace logger {

// How many mails may go out in any minute, by which clock.
struct MailLimit {
  std::size_t per_minute = 0;  // 0: no limit
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class MailQueue {
 public:
  // Mails one record; `note` is "" or a line to put before the record.
  using Writer = std::function<errors::Status(std::string_view record, std::string_view note)>;
  // Receives one line (no line end) about dropped or unsent records.
  using Notice = std::function<void(std::string_view line)>;

  // Starts the mail thread, which hands each record to `write` in the order
  // queued. A record that would make more than `limit.per_minute` mails in
  // the minute before it goes out is left out; the next record mailed has
  // the note
  //   "logger: N e-mail records left out before this one: at most M go out a minute".
  // At most `capacity` records wait; `notice` gets the lines
  //   "logger: e-mail queue full at N records; dropping records until it empties"
  //     when a spell of dropping starts,
  //   "logger: e-mail queue emptied; N records dropped while it was full"
  //     when the mail thread has caught up after that, and from Stop
  //   "logger: N e-mail records dropped while the queue was full" (a spell
  //     still open), "logger: N e-mail records not sent before exit" and
  //   "logger: N e-mail records left out over the limit of M a minute"
  //     (left out with no mail after them).
  MailQueue(Writer write, std::size_t capacity, Notice notice, MailLimit limit = {});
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
  // Records left out over the mail limit since the start.
  std::uint64_t LeftOut() const;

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
