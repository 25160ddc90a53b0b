#include "internal/services/handler/page_cache.h"

namespace handler {

std::pair<Bindings, bool> PageCache::Get(std::string_view key) {
  auto [value, found] = cache_->Get(key);
  return {value.As<CachedPage>(), found};
}

void PageCache::Set(std::string_view key, Bindings value,
                    std::optional<std::chrono::nanoseconds> lifetime) {
  cache_->Set(key, std::move(value), lifetime);
}

void PageCache::Delete(std::string_view key) { cache_->Delete(key); }

Documents PageCache::GetDocuments(std::string_view key) {
  return cache_->Get(key).first.As<CachedDocuments>();
}

void PageCache::SetDocuments(std::string_view key, Documents documents) {
  cache_->Set(key, std::move(documents), std::nullopt);
}

}  // namespace handler
