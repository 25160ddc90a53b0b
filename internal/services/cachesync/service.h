// Page-cache deletions across instances over one database. A write that runs
// in a transaction announces the keys of its stale pages on kChannel as the
// transaction's last statement, so that PostgreSQL delivers the announcement
// exactly when the write commits; a write that runs alone announces them
// right after it, sending again what cannot go until it goes. Either drops
// the pages here once the write committed. Every instance drops what it
// hears, this one too (dropping a key twice is harmless, and telling our own
// announcements apart would buy nothing), and drops its whole cache whenever
// it may have missed an announcement.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/ports/admin.h"
#include "internal/ports/cachesync.h"

namespace cachesync {

// PostgreSQL refuses a notification payload of this many bytes or more.
inline constexpr std::size_t kPayloadLimit = 8000;

// What one announcement asks of every instance.
struct Notice {
  bool all = false;  // drop every entry; `keys` is then empty
  std::vector<std::string> keys;

  bool operator==(const Notice&) const = default;
};

// The payloads that carry `notice`: {"keys":["articleruold","rssru"]}, the
// keys packed in order into as few payloads as stay under kPayloadLimit; or
// the single {"all":true} for `all`, for a key too long for any payload, and
// never for no key at all (that announces nothing).
std::vector<std::string> EncodeNotices(const Notice& notice);
errors::Result<Notice> DecodeNotice(std::string_view payload);

struct ResendOptions {
  // The wait before sending again doubles from the first to the last.
  std::chrono::milliseconds first_retry{100};
  std::chrono::milliseconds last_retry{5000};
  // Payloads waiting at most; past it they are all replaced by one that
  // drops everything, which stands for any of them.
  std::size_t capacity = 64;
};

// Sends again, in order, the payloads that could not be sent, on a thread
// of its own, until each has gone.
class Resender {
 public:
  Resender(std::shared_ptr<const Announcer> announcer, ResendOptions options);
  // Stops the thread; what still waits is lost with the process.
  ~Resender();
  Resender(const Resender&) = delete;
  Resender& operator=(const Resender&) = delete;

  void Add(std::vector<std::string> payloads);
  std::size_t Waiting() const;

 private:
  void Run(const std::stop_token& stop);

  const std::shared_ptr<const Announcer> announcer_;
  const ResendOptions options_;
  // Cut short at destruction: a send to a database that does not answer
  // must not hold up the process's exit.
  const context::CancelSource cancel_;
  mutable std::mutex mu_;
  std::condition_variable_any added_;
  std::deque<std::string> waiting_;
  std::jthread thread_;  // last: stopped before the rest goes
};

class Service final : public admin::CacheService {
 public:
  // `purge_on_write`: every write drops every entry, on every instance, not
  // only the pages it named.
  Service(std::shared_ptr<Pages> pages, std::shared_ptr<const Announcer> announcer,
          bool purge_on_write, ResendOptions resend = {});

  // Announces the keys (or, with purge_on_write, everything) with `tx`, the
  // write's transaction; its failure is returned, to fail the write.
  errors::Status AnnounceInTransaction(const context::Context& tx,
                                       const std::vector<std::string>& keys) const override;
  // Drops here what AnnounceInTransaction announced, once it committed.
  void Committed(const std::vector<std::string>& keys) const override;
  // Drops the keys (or everything) here, then announces the same; the first
  // failure is returned, and what it kept from going is sent again later.
  errors::Status Invalidate(std::vector<std::string> keys) override;
  // Announcements waiting to be sent again.
  std::size_t WaitingAnnouncements() const { return resender_.Waiting(); }
  // Drops what an announcement heard on kChannel asks for; a malformed one
  // drops everything, since what it meant to drop is unknown, and is returned.
  errors::Status Apply(std::string_view payload) const;
  // Drops every entry: after the listening connection came back, whatever was
  // announced in between is lost.
  void DropAll() const;

 private:
  void Drop(const Notice& notice) const;
  Notice NoticeOf(std::vector<std::string> keys) const;

  std::shared_ptr<Pages> pages_;
  std::shared_ptr<const Announcer> announcer_;
  const bool purge_on_write_;
  Resender resender_;
};

}  // namespace cachesync
