// Announces page-cache deletions to every instance listening on the
// cachesync channel.
#pragma once

#include <memory>
#include <string_view>

#include "internal/ports/cachesync.h"
#include "internal/repositories/db.h"

namespace repositories {

class CacheNoticeRepository final : public cachesync::Announcer {
 public:
  explicit CacheNoticeRepository(std::shared_ptr<const DB> db);

  errors::Status Announce(const context::Context& ctx, std::string_view payload) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<CacheNoticeRepository> InitCacheNoticeRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
