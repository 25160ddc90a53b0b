// Finished documents (feeds, the sitemap) kept in the page cache: one cache
// entry holds the answers for every site address and tag that share it, so
// the administration drops them all with one key, and no request's Host can
// place its links into another's answer.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "common/cache/ttl_memory_cache/cache.h"
#include "common/errors/errors.h"
#include "common/web/ctx.h"

namespace handler {

class CachedDocuments;
using Documents = std::shared_ptr<const CachedDocuments>;

// The page cache as the feeds and the sitemap use it.
class DocumentCache {
 public:
  virtual ~DocumentCache() = default;
  // Absent, expired or of another type: null.
  virtual Documents GetDocuments(std::string_view key) = 0;
  // Taken before a document is built, so that a table read before a
  // deletion of `key` is not stored after it.
  virtual ttl_memory_cache::Claim ClaimDocuments(std::string_view key) = 0;
  // Stored with the cache's default lifetime, unless `key` was deleted since
  // `claim` was taken.
  virtual void SetDocuments(const ttl_memory_cache::Claim& claim, Documents documents) = 0;
};

// An immutable table from a document's name (its site address, and its tag
// for the tag feeds) to its bytes and the time they were built. A document
// is answered only within `lifetime` of its build, whatever the entry's own
// expiry, since adding a document stores the whole table again.
class CachedDocuments {
 public:
  using Clock = std::chrono::steady_clock;
  // More names than this (request hosts) are built but not kept.
  static constexpr std::size_t kMaxDocuments = 64;

  using Body = std::shared_ptr<const web::Representation>;
  struct Document {
    Body body;
    Clock::time_point built;
  };

  // The document while it is young enough, else null.
  Body Find(const std::string& name, Clock::time_point now, Clock::duration lifetime) const;
  // A new table with the young documents of `table` (which may be null) and
  // `body` under `name`; null when the table is full.
  static Documents With(const Documents& table, const std::string& name, Body body,
                        Clock::time_point now, Clock::duration lifetime);

 private:
  std::map<std::string, Document, std::less<>> documents_;
};

// How a document is served: its cache entry and the document's name in it.
struct DocumentPlace {
  std::string key;
  std::string name;
  std::string_view content_type;
};

struct DocumentClock {
  std::chrono::nanoseconds lifetime{0};  // the cache's default lifetime
  std::function<CachedDocuments::Clock::time_point()> now = CachedDocuments::Clock::now;
};

// Sends the kept document, or builds it off the IO thread, keeps it (with
// its entity tag and compressed forms) and sends it. A build error is
// returned as it is and nothing is kept.
errors::Status ServeDocument(web::Ctx& ctx, DocumentCache& cache, const DocumentPlace& place,
                             const DocumentClock& clock,
                             const std::function<errors::Result<std::string>()>& build);

}  // namespace handler
