#include "internal/i18n/i18n.h"
#include "internal/server/server.h"

namespace server {

language::Source CurrentLanguage(const ServiceProvider& /*provider*/) {
  return [] { return i18n::Supported(""); };
}

}  // namespace server
