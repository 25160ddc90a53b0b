// Reads and writes the table site_setting: the site's own choices, one row
// per choice, announced on the cache channel when saved.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/models/site.h"
#include "internal/ports/site.h"
#include "internal/repositories/db.h"

namespace repositories {

class SiteSettingRepository final : public site::Store {
 public:
  explicit SiteSettingRepository(std::shared_ptr<const DB> db);

  errors::Result<std::vector<models::SiteSetting>> GetAll(
      const context::Context& ctx) const override;
  errors::Status Save(const context::Context& ctx, const std::vector<models::SiteSetting>& set,
                      const std::vector<std::string>& cleared, std::string_view channel,
                      std::string_view notice) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<SiteSettingRepository> InitSiteSettingRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
