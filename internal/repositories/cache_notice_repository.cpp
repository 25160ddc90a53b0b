#include "internal/repositories/cache_notice_repository.h"

#include "internal/repositories/run.h"

namespace repositories {
namespace {

// Run with a transaction's context it joins that transaction, and the
// listeners hear it exactly when the transaction commits; run alone, when it
// is done.
constexpr std::string_view kAnnounce = "SELECT pg_notify($1, $2)";

}  // namespace

CacheNoticeRepository::CacheNoticeRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Status CacheNoticeRepository::Announce(const context::Context& ctx,
                                               std::string_view payload) const {
  return internal::ExecStatement(
      *db_, ctx, Statement{std::string(kAnnounce), db::MakeArgs(cachesync::kChannel, payload)});
}

std::shared_ptr<CacheNoticeRepository> InitCacheNoticeRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<CacheNoticeRepository>(std::move(db));
}

}  // namespace repositories
