// The process's cache seen as the page cache: the public pages keep their
// bindings and documents in it, and cachesync drops what the administration
// changes.
#pragma once

#include <memory>

#include "common/cache/ttl_memory_cache/cache.h"
#include "internal/services/cachesync/service.h"
#include "internal/services/handler/documents.h"
#include "internal/services/handler/handler.h"

namespace handler {

class PageCache final : public CacheService, public DocumentCache, public cachesync::Pages {
 public:
  explicit PageCache(std::shared_ptr<ttl_memory_cache::Cache> cache) : cache_(std::move(cache)) {}

  // A value of another type reads as absent bindings.
  std::pair<Bindings, bool> Get(std::string_view key) override;
  void Set(std::string_view key, Bindings value,
           std::optional<std::chrono::nanoseconds> lifetime) override;
  // A list's later pages go with its first.
  void Delete(std::string_view key) override;
  bool KeepsPages() const override { return cache_->KeepsEntries(); }
  void Clear() override;
  Documents GetDocuments(std::string_view key) override;
  void SetDocuments(std::string_view key, Documents documents) override;

 private:
  std::shared_ptr<ttl_memory_cache::Cache> cache_;
};

}  // namespace handler
