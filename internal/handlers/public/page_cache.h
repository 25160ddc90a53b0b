// The process's cache seen as the page cache: the public pages keep their
// bindings and documents in it, and cachesync drops what the administration
// changes. Concurrent misses of one page build it once, and a page read
// before a deletion is not stored after it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "common/cache/ttl_memory_cache/cache.h"
#include "internal/handlers/public/documents.h"
#include "internal/handlers/public/handler.h"
#include "internal/handlers/public/stale_pages.h"
#include "internal/ports/cachesync.h"

namespace handler {

class PageCache final : public CacheService, public DocumentCache, public cachesync::Pages {
 public:
  // `keep_stale`: the last rendering of a page stays for a day after its
  // entry left, to answer while the page cannot be built.
  explicit PageCache(std::shared_ptr<ttl_memory_cache::Cache> cache, bool keep_stale = false);

  // A value of another type reads as absent bindings.
  std::pair<Bindings, bool> Get(std::string_view key) override;
  void Set(std::string_view key, Bindings value,
           std::optional<std::chrono::nanoseconds> lifetime) override;
  // One build for every miss of `key` under way at once: the first caller
  // builds, the others wait for its outcome (a fiber parks, a thread blocks).
  // The page is stored unless the key was deleted while it was built. When
  // the builder's own request was cancelled, a waiter builds in its place.
  errors::Result<Bindings> GetOrBuild(const context::Context& ctx, std::string_view key,
                                      const Builder& build) override;
  void KeepRendering(std::string_view key, const CachedPage& page,
                     std::shared_ptr<const web::Representation> rendering) override;
  std::optional<StaleCopy> Stale(std::string_view key) override;
  // A list's later pages go with its first, and DroppedWith(key) with it.
  void Delete(std::string_view key) override;
  bool KeepsPages() const override { return cache_->KeepsEntries(); }
  void Clear() override;
  Documents GetDocuments(std::string_view key) override;
  ttl_memory_cache::Claim ClaimDocuments(std::string_view key) override;
  void SetDocuments(const ttl_memory_cache::Claim& claim, Documents documents) override;

 private:
  class Flight;

  // Joins the build of `key` under way or starts one; `claim` is filled for
  // the caller who builds. A page stored already comes back instead.
  std::variant<Bindings, std::shared_ptr<Flight>> JoinOrLead(
      std::string_view key, std::optional<ttl_memory_cache::Claim>& claim);
  void Land(std::string_view key, const std::shared_ptr<Flight>& flight);
  // Delete without the pages that go with `key`.
  void DeleteOne(std::string_view key);

  std::shared_ptr<ttl_memory_cache::Cache> cache_;
  std::unique_ptr<StalePages> stale_;  // null unless kept

  std::mutex flights_mu_;
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;
};

}  // namespace handler
