/*
 * Each option captures its argument and returns a closure that writes that one setting into
 * whatever Config it is later called with.
 */
#include "common/cache/ttl_memory_cache/config.h"

#include <utility>

namespace ttl_memory_cache {

Option WithExpiration(Duration expiration) {
  return [expiration](Config& config) { config.expiration = expiration; };
}

Option WithCleanupInterval(Duration interval) {
  return [interval](Config& config) { config.cleanup_interval = interval; };
}

Option WithClock(NowFunc now) {
  return [now = std::move(now)](Config& config) { config.now = now; };
}

}  // namespace ttl_memory_cache
