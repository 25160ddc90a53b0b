#include <memory>

#include "internal/i18n/i18n.h"
#include "internal/server/server.h"
#include "internal/services/site/service.h"

namespace server {

// Reads the site's current record, which a save swaps in on every instance:
// no statement per request.
language::Source CurrentLanguage(const ServiceProvider& provider) {
  std::shared_ptr<const site::Service> site = provider.SiteService();
  if (!site) return [] { return i18n::Supported(""); };
  return [site = std::move(site)] { return i18n::Supported(site->Current()->language); };
}

}  // namespace server
