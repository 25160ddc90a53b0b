// Page-cache deletions across instances over one database: an administration
// write drops its stale pages from this instance's cache at once and, once the
// write has committed, announces their keys on kChannel. Every instance drops
// what it hears, this one too (dropping a key twice is harmless, and telling
// our own announcements apart would buy nothing), and drops its whole cache
// whenever it may have missed an announcement.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/services/handler/admin/services.h"

namespace cachesync {

// The LISTEN/NOTIFY channel of cache deletions.
inline constexpr std::string_view kChannel = "velmora_cache";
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

// The page cache as an instance drops from it.
class Pages {
 public:
  virtual ~Pages() = default;
  // Drops the entry under `key` and whatever goes with it.
  virtual void Delete(std::string_view key) = 0;
  virtual void Clear() = 0;
};

// Sends a payload on kChannel to every listening instance.
class Announcer {
 public:
  virtual ~Announcer() = default;
  virtual errors::Status Announce(const context::Context& ctx, std::string_view payload) const = 0;
};

class Service final : public admin::CacheService {
 public:
  // `purge_on_write`: every write drops every entry, on every instance, not
  // only the pages it named.
  Service(std::shared_ptr<Pages> pages, std::shared_ptr<const Announcer> announcer,
          bool purge_on_write);

  // Drops the keys (or, with purge_on_write, everything) here, then
  // announces the same; the first announcement that fails is returned.
  errors::Status Invalidate(std::vector<std::string> keys) override;
  // Drops what an announcement heard on kChannel asks for; a malformed one
  // drops everything, since what it meant to drop is unknown, and is returned.
  errors::Status Apply(std::string_view payload) const;
  // Drops every entry: after the listening connection came back, whatever was
  // announced in between is lost.
  void DropAll() const;

 private:
  void Drop(const Notice& notice) const;

  std::shared_ptr<Pages> pages_;
  std::shared_ptr<const Announcer> announcer_;
  const bool purge_on_write_;
};

}  // namespace cachesync
