#include "internal/services/cachesync/service.h"

#include <boost/json.hpp>
#include <chrono>

namespace cachesync {
namespace {

constexpr std::string_view kAllPayload = R"({"all":true})";
constexpr std::string_view kKeysOpen = R"({"keys":[)";
constexpr std::string_view kKeysClose = "]}";

// The request that made the write may be gone already; the other instances
// must hear of it all the same, so the announcement has a limit of its own.
constexpr std::chrono::seconds kAnnounceTimeout{5};

// Escapes can lengthen a key, so the limit is measured on this form and not on the raw key.
std::string Quoted(std::string_view key) {
  return boost::json::serialize(boost::json::string(key));
}

errors::Error Malformed(std::string_view payload) {
  return errors::Error("malformed cache notice: " + std::string(payload));
}

}  // namespace

std::vector<std::string> EncodeNotices(const Notice& notice) {
  if (notice.all) return {std::string(kAllPayload)};
  std::vector<std::string> payloads;
  std::string payload;
  // Ends the payload being built. An empty `payload` means none is open, so no empty key list is
  // ever sent.
  const auto close = [&] {
    if (payload.empty()) return;
    payloads.push_back(payload.append(kKeysClose));
    payload.clear();
  };
  for (const std::string& key : notice.keys) {
    const std::string quoted = Quoted(key);
    // Replaces the whole notice, payloads already closed included. The fixed text takes 9 + 2
    // bytes, so a quoted key may have at most 7988: 9 + 7988 + 2 = 7999.
    if (kKeysOpen.size() + quoted.size() + kKeysClose.size() >= kPayloadLimit) {
      return {std::string(kAllPayload)};
    }
    // The 1 is the comma before the key; the closing text is counted although it is not yet
    // written.
    if (!payload.empty() &&
        payload.size() + 1 + quoted.size() + kKeysClose.size() >= kPayloadLimit) {
      close();
    }
    payload.append(payload.empty() ? kKeysOpen : ",").append(quoted);
  }
  close();
  return payloads;
}

errors::Result<Notice> DecodeNotice(std::string_view payload) {
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(payload, ec);
  if (ec || !parsed.is_object()) return errors::Fail(Malformed(payload));
  const auto& object = parsed.get_object();
  if (object.size() != 1) return errors::Fail(Malformed(payload));
  if (const auto* all = object.if_contains("all"); all != nullptr && all->is_bool()) {
    if (!all->get_bool()) return errors::Fail(Malformed(payload));
    return Notice{.all = true, .keys = {}};
  }
  // An "all" that is not a boolean also gets here and fails, since it was the only member.
  const auto* keys = object.if_contains("keys");
  if (keys == nullptr || !keys->is_array()) return errors::Fail(Malformed(payload));
  Notice notice;
  for (const auto& key : keys->get_array()) {
    // One bad element refuses the whole payload, and the keys read so far are discarded.
    if (!key.is_string()) return errors::Fail(Malformed(payload));
    notice.keys.emplace_back(key.get_string());
  }
  return notice;
}

Resender::Resender(std::shared_ptr<const Announcer> announcer, ResendOptions options)
    : announcer_(std::move(announcer)),
      options_(options),
      thread_([this](const std::stop_token& stop) { Run(stop); }) {}

Resender::~Resender() {
  cancel_.Cancel();
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Resender::Add(std::vector<std::string> payloads) {
  if (payloads.empty()) return;
  {
    std::lock_guard lock(mu_);
    for (std::string& payload : payloads) waiting_.push_back(std::move(payload));
    if (waiting_.size() > options_.capacity) {
      waiting_.clear();
      waiting_.emplace_back(kAllPayload);
    }
  }
  added_.notify_one();
}

std::size_t Resender::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

void Resender::Run(const std::stop_token& stop) {
  std::chrono::milliseconds retry = options_.first_retry;
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    // The wait before the first send again: what failed a moment ago would
    // most likely fail again at once.
    if (!added_.wait(lock, stop, [this] { return !waiting_.empty(); })) break;
    added_.wait_for(lock, stop, retry, [] { return false; });
    if (stop.stop_requested()) break;
    while (!waiting_.empty() && !stop.stop_requested()) {
      const std::string payload = waiting_.front();
      lock.unlock();
      const context::Context ctx =
          context::Context::Background().WithCancel(cancel_).WithTimeout(kAnnounceTimeout);
      const bool sent = announcer_->Announce(ctx, payload).has_value();
      lock.lock();
      if (!sent) break;
      // An overflow may have replaced what was sent meanwhile.
      if (!waiting_.empty() && waiting_.front() == payload) waiting_.pop_front();
      retry = options_.first_retry;
    }
    if (!waiting_.empty()) retry = std::min(retry * 2, options_.last_retry);
  }
}

Service::Service(std::shared_ptr<Pages> pages, std::shared_ptr<const Announcer> announcer,
                 bool purge_on_write, ResendOptions resend)
    : pages_(std::move(pages)),
      announcer_(std::move(announcer)),
      purge_on_write_(purge_on_write),
      resender_(announcer_, resend) {}

Notice Service::NoticeOf(std::vector<std::string> keys) const {
  if (purge_on_write_) return Notice{.all = true, .keys = {}};
  return Notice{.all = false, .keys = std::move(keys)};
}

errors::Status Service::AnnounceInTransaction(const context::Context& tx,
                                              const std::vector<std::string>& keys) const {
  for (const std::string& payload : EncodeNotices(NoticeOf(keys))) {
    if (auto announced = announcer_->Announce(tx, payload); !announced) {
      return errors::Fail(errors::Wrap(std::move(announced.error()), "announce cache deletion"));
    }
  }
  return {};
}

void Service::Committed(const std::vector<std::string>& keys) const { Drop(NoticeOf(keys)); }

errors::Status Service::Invalidate(std::vector<std::string> keys) {
  const Notice notice = NoticeOf(std::move(keys));
  Drop(notice);
  const context::Context ctx = context::Context::Background().WithTimeout(kAnnounceTimeout);
  std::vector<std::string> payloads = EncodeNotices(notice);
  for (auto it = payloads.begin(); it != payloads.end(); ++it) {
    if (auto announced = announcer_->Announce(ctx, *it); !announced) {
      resender_.Add(std::vector<std::string>(std::make_move_iterator(it),
                                             std::make_move_iterator(payloads.end())));
      return errors::Fail(errors::Wrap(std::move(announced.error()),
                                       "announce cache deletion (sent again until it goes)"));
    }
  }
  return {};
}

errors::Status Service::Apply(std::string_view payload) const {
  auto notice = DecodeNotice(payload);
  if (!notice) {
    DropAll();
    return errors::Fail(std::move(notice.error()));
  }
  Drop(*notice);
  return {};
}

void Service::DropAll() const { pages_->Clear(); }

void Service::Drop(const Notice& notice) const {
  if (notice.all) {
    DropAll();
    return;
  }
  for (const std::string& key : notice.keys) pages_->Delete(key);
}

}  // namespace cachesync
