/*
 * Translates the application's configuration into the option lists of the cache, the database, the
 * logger and the mail client. Each function only reads its argument and builds a new value, so
 * they can be called in any order and more than once.
 */
#include "internal/service_provider/options.h"

namespace service_provider {

// A zero duration is passed on as a given value, so the cache can tell it from an option that was
// left out.
ttl_memory_cache::Config CacheConfig(const config::Service& config) {
  return ttl_memory_cache::NewConfig(
      ttl_memory_cache::WithExpiration(config.CacheDefaultDuration()),
      ttl_memory_cache::WithCleanupInterval(config.CacheCleanupInterval()));
}

// Used twice in the provider's Init, for the pool and for the listener, so both reach the same
// database with the same credentials.
db::Config DBConfig(const config::Service& config) {
  return db::NewConfig(db::WithDriver(config.DBDriver()), db::WithHost(config.DBHost()),
                       db::WithPort(config.DBPort()), db::WithUsername(config.DBUser()),
                       db::WithPassword(config.DBPassword()), db::WithDatabase(config.DBName()),
                       db::WithMaxIdleConns(config.DBMaxIdleConns()),
                       db::WithMaxOpenConns(config.DBMaxOpenConns()),
                       db::WithMaxIdleConnLifetime(config.DBMaxIdleConnLifetime()),
                       db::WithMaxOpenConnLifetime(config.DBMaxOpenConnLifetime()),
                       db::WithSSLMode(config.DBSSLMode()));
}

// Returns an open list of nine options rather than a finished logger::Config, because Init may
// still add the mail client to it.
logger::ConfigOptions LoggerOptions(const config::Service& config) {
  logger::ConfigOptions options;
  options.Add(logger::WithEmailLogEnabled(config.LoggerEmailEnabled()));
  options.Add(logger::WithEmailLogLevel(config.LoggerEmailLevel()));
  options.Add(logger::WithEmailSubject(config.LoggerEmailSubject()));
  options.Add(logger::WithEmailRecipient(config.LoggerEmailRecipient()));
  options.Add(logger::WithEmailLogAddSource(config.LoggerEmailAddSource()));
  options.Add(logger::WithEmailMaxPerMinute(config.LoggerEmailMaxPerMinute()));
  options.Add(logger::WithStdoutLogEnabled(config.LoggerStdoutEnabled()));
  options.Add(logger::WithStdoutLogLevel(config.LoggerStdoutLevel()));
  options.Add(logger::WithStdoutLogAddSource(config.LoggerStdoutAddSource()));
  return options;
}

// One empty text or a port of 0 is enough for false. Init asks this before it calls SMTPConfig,
// which checks nothing itself.
bool HasMailSettings(const config::Service& config) {
  return !config.SMTPPassword().empty() && !config.SMTPUser().empty() &&
         !config.SMTPHost().empty() && config.SMTPPort() != 0;
}

smtp::Config SMTPConfig(const config::Service& config) {
  return smtp::NewConfig(smtp::WithPassword(config.SMTPPassword()),
                         smtp::WithUsername(config.SMTPUser()), smtp::WithHost(config.SMTPHost()),
                         smtp::WithPort(config.SMTPPort()));
}

}  // namespace service_provider
