/*
 * Adapts one TTL memory cache to typed reads of page bindings and finished documents. Both kinds
 * share a single key space, so a read names the type it expects and dropping a list's key sweeps
 * the whole cache for its later pages.
 */
#include "internal/services/handler/page_cache.h"

#include "internal/services/handler/pagination.h"

namespace handler {

std::pair<Bindings, bool> PageCache::Get(std::string_view key) {
  auto [value, found] = cache_->Get(key);
  // The flag reports the key alone: a value of another type gives empty bindings with true.
  return {value.As<CachedPage>(), found};
}

void PageCache::Set(std::string_view key, Bindings value,
                    std::optional<std::chrono::nanoseconds> lifetime) {
  cache_->Set(key, std::move(value), lifetime);
}

// A list's later pages go with its first: they hold the same previews.
void PageCache::Delete(std::string_view key) {
  cache_->Delete(key);
  cache_->DeleteIf(
      [key](std::string_view other) { return pagination::IsLaterPageKey(other, key); });
}

void PageCache::Clear() { cache_->Clear(); }

Documents PageCache::GetDocuments(std::string_view key) {
  return cache_->Get(key).first.As<CachedDocuments>();
}

void PageCache::SetDocuments(std::string_view key, Documents documents) {
  cache_->Set(key, std::move(documents), std::nullopt);
}

}  // namespace handler
