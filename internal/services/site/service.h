// The site's own choices (name, words, menu, ...) as every instance serves
// them: read from site_setting at start and again whenever the cache channel
// asks every instance to drop everything (which a save of the site page
// does), never per request. Readers take the current record without a lock.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/site.h"
#include "internal/ports/cachesync.h"
#include "internal/ports/site.h"

namespace site {

class Service final : public handler::SiteSettings, public admin::SiteSettings {
 public:
  // `pages`: this instance's page cache, dropped once a save committed.
  Service(std::shared_ptr<const Store> store, std::shared_ptr<cachesync::Pages> pages);

  // Never null: no choices before the first load.
  std::shared_ptr<const Settings> Current() const override;
  // Reads every row; the current record stays as it was when that fails.
  // Rows that cannot be read are no choice, each logged as a warning.
  errors::Status Load(const context::Context& ctx) const;
  // Reads again when a notice heard on the cache channel drops every page
  // (or cannot be read, and so may): the pages built after it must show
  // what was saved. Call it before the page cache hears the same notice.
  errors::Status Apply(const context::Context& ctx, std::string_view notice) const;
  errors::Status Save(const context::Context& ctx, const Settings& settings) override;

 private:
  void Swap(Settings settings) const;

  std::shared_ptr<const Store> store_;
  std::shared_ptr<cachesync::Pages> pages_;
  mutable std::atomic<std::shared_ptr<const Settings>> current_;
};

}  // namespace site
