// The site's own choices as each consumer sees them: the public pages read
// the current ones, the administration's site page reads and saves them,
// and the site service keeps them in site_setting.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/site.h"

namespace site {

// Where the choices are kept: the table site_setting.
class Store {
 public:
  virtual ~Store() = default;
  virtual errors::Result<std::vector<models::SiteSetting>> GetAll(
      const context::Context& ctx) const = 0;
  // In one statement: stores `set` (replacing rows of the same names),
  // deletes the rows named in `cleared` and sends `notice` on `channel`, so
  // the other instances hear of it exactly when it is committed.
  virtual errors::Status Save(const context::Context& ctx,
                              const std::vector<models::SiteSetting>& set,
                              const std::vector<std::string>& cleared, std::string_view channel,
                              std::string_view notice) const = 0;
};

}  // namespace site

namespace handler {

// The choices every public page shows; read without a statement.
class SiteSettings {
 public:
  virtual ~SiteSettings() = default;
  virtual std::shared_ptr<const site::Settings> Current() const = 0;
};

}  // namespace handler

namespace admin {

class SiteSettings {
 public:
  virtual ~SiteSettings() = default;
  virtual std::shared_ptr<const site::Settings> Current() const = 0;
  // Stores `settings` in place of the current ones; once it returns, this
  // instance shows them and has dropped every cached page, and the others
  // do the same when they hear of it.
  virtual errors::Status Save(const context::Context& ctx, const site::Settings& settings) = 0;
};

}  // namespace admin
