// The addresses of the active pages, kept in memory on every instance: read
// at start, after a page write here, and when a cache notice names a page
// (or drops everything), so routing a top-level address costs no statement.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/ports/admin.h"
#include "internal/ports/pages.h"
#include "internal/ports/public.h"

namespace pages {

class Directory final : public handler::PageDirectory, public admin::PageDirectory {
 public:
  // Empty until the first Load.
  explicit Directory(std::shared_ptr<const Source> source);

  // Reads the active pages; on failure the addresses known before stay.
  errors::Status Load(const context::Context& ctx) const override;
  bool Has(std::string_view url) const override;
  std::shared_ptr<const std::vector<models::PageStamp>> Stamps() const override;
  // A notice heard on the cache channel: reads the pages again when it names
  // a page's key or drops everything; a malformed one reads them too.
  errors::Status Apply(std::string_view payload) const;

 private:
  struct Snapshot {
    std::vector<models::PageStamp> stamps;
    std::set<std::string, std::less<>> urls;
  };

  const std::shared_ptr<const Source> source_;
  // Loads one at a time, so a slower, older read never replaces a newer one.
  mutable std::mutex load_mu_;
  // Swapped whole: readers on the request path take no lock.
  mutable std::atomic<std::shared_ptr<const Snapshot>> current_;
};

}  // namespace pages
