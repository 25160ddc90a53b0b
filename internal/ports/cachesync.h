// What the cache deletions across instances need from the page cache and
// from the database, declared below both so that neither depends on the
// other: the page cache is dropped from, the database carries announcements.
#pragma once

#include <string_view>

#include "common/context/context.h"
#include "common/errors/errors.h"

namespace cachesync {

// The LISTEN/NOTIFY channel of cache deletions.
inline constexpr std::string_view kChannel = "velmora_cache";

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

}  // namespace cachesync
