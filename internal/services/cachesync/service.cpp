/*
 * Turns the keys of a write into local deletions and JSON notices, and turns notices heard back
 * into deletions. Invalidate builds a notice, drops it here and sends its encoded payloads; Apply
 * decodes one payload and drops what it names, through the same dropping step. Where a key is too
 * long to send or a notice cannot be read, the result widens to dropping everything, so no
 * deletion is silently lost.
 */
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

Service::Service(std::shared_ptr<Pages> pages, std::shared_ptr<const Announcer> announcer,
                 bool purge_on_write)
    : pages_(std::move(pages)), announcer_(std::move(announcer)), purge_on_write_(purge_on_write) {}

errors::Status Service::Invalidate(std::vector<std::string> keys) {
  // With purge_on_write the keys are not looked at, so even an empty list drops and announces
  // everything.
  const Notice notice = purge_on_write_ ? Notice{.all = true, .keys = {}}
                                        : Notice{.all = false, .keys = std::move(keys)};
  // Dropping comes first, so a failed announcement still leaves this instance without the stale
  // pages.
  Drop(notice);
  // Made once, so all payloads of the notice share the five seconds.
  const context::Context ctx = context::Context::Background().WithTimeout(kAnnounceTimeout);
  for (const std::string& payload : EncodeNotices(notice)) {
    if (auto announced = announcer_->Announce(ctx, payload); !announced) {
      return errors::Fail(errors::Wrap(std::move(announced.error()), "announce cache deletion"));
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
