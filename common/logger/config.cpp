/*
 * Builds a Config by running a list of closures over the defaults. Each With function only
 * captures its argument, and nothing is written until NewConfig calls the closures in order, so a
 * later option overrides an earlier one for the same field.
 */
#include "common/logger/config.h"

namespace logger {
namespace {

// The text is parsed when the option is applied; if that fails, the field keeps what earlier
// options gave it.
ConfigOption SetLevelFromText(Level Config::*field, std::string text) {
  return [field, text = std::move(text)](Config& config) {
    if (const std::optional<Level> level = ParseLevel(text)) config.*field = *level;
  };
}

template <class T>
ConfigOption Set(T Config::*field, T value) {
  return [field, value = std::move(value)](Config& config) { config.*field = value; };
}

}  // namespace

Config NewConfig(const ConfigOptions& options) {
  Config config;
  for (const ConfigOption& option : options) {
    // Calling an empty std::function throws, so empty entries are skipped.
    if (option) option(config);
  }
  return config;
}

ConfigOption WithStdoutLogEnabled(bool enabled) {
  return Set(&Config::stdout_log_enabled, enabled);
}
ConfigOption WithStdoutLogLevel(std::string level) {
  return SetLevelFromText(&Config::stdout_log_level, std::move(level));
}
ConfigOption WithStdoutLogAddSource(bool add_source) {
  return Set(&Config::stdout_log_add_source, add_source);
}
ConfigOption WithEmailLogEnabled(bool enabled) { return Set(&Config::email_log_enabled, enabled); }
ConfigOption WithEmailLogLevel(std::string level) {
  return SetLevelFromText(&Config::email_log_level, std::move(level));
}
ConfigOption WithEmailLogAddSource(bool add_source) {
  return Set(&Config::email_log_add_source, add_source);
}
ConfigOption WithEmailRecipient(std::string recipient) {
  return Set(&Config::email_recipient, std::move(recipient));
}
ConfigOption WithEmailSubject(std::string subject) {
  return Set(&Config::email_subject, std::move(subject));
}
ConfigOption WithEmailMaxPerMinute(std::size_t count) {
  return [count](Config& config) {
    if (count > 0) config.email_max_per_minute = count;
  };
}
// The closure shares ownership of the client, so every Config built from it uses the same one.
ConfigOption WithSMTPClient(std::shared_ptr<SMTPClient> client) {
  return Set(&Config::smtp_client, std::move(client));
}

}  // namespace logger
