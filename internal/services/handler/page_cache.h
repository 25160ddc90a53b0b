// The process's cache seen as the page cache: the public pages keep their
// bindings in it and the administration drops the pages it changes.
#pragma once

#include <memory>

#include "common/cache/ttl_memory_cache/cache.h"
#include "internal/services/handler/admin/services.h"
#include "internal/services/handler/documents.h"
#include "internal/services/handler/handler.h"

namespace handler {

class PageCache final : public CacheService, public DocumentCache, public admin::CacheService {
 public:
  explicit PageCache(std::shared_ptr<ttl_memory_cache::Cache> cache) : cache_(std::move(cache)) {}

  // A value of another type reads as absent bindings.
  std::pair<Bindings, bool> Get(std::string_view key) override;
  void Set(std::string_view key, Bindings value,
           std::optional<std::chrono::nanoseconds> lifetime) override;
  void Delete(std::string_view key) override;
  Documents GetDocuments(std::string_view key) override;
  void SetDocuments(std::string_view key, Documents documents) override;

 private:
  std::shared_ptr<ttl_memory_cache::Cache> cache_;
};

}  // namespace handler
