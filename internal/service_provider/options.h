// How the provider turns the configuration into each service's options.
#pragma once

#include "common/cache/ttl_memory_cache/config.h"
#include "common/db/config.h"
#include "common/logger/config.h"
#include "common/smtp/smtp.h"
#include "internal/services/config/config.h"

namespace service_provider {

// Both cache options are always given, also when their setting is zero.
ttl_memory_cache::Config CacheConfig(const config::Service& config);
// The eleven pool options in their fixed order.
db::Config DBConfig(const config::Service& config);
// The eight logger options; the mail client comes as a ninth when it exists.
logger::ConfigOptions LoggerOptions(const config::Service& config);
// The mail client exists only when password, user, host and port are all set.
bool HasMailSettings(const config::Service& config);
smtp::Config SMTPConfig(const config::Service& config);

}  // namespace service_provider
