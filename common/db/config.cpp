/*
 * Settings travel as closures: each option holds its value, and NewConfig runs them in order over
 * one blank Config. ConnectionString then takes a copy with the gaps filled by WithDefaults and
 * writes it as key=value pairs, passing each text through QuoteConnValue so that it cannot run
 * into the next pair.
 */
#include "common/db/config.h"

#include <utility>

namespace db {

Option WithDriver(std::string driver) {
  return [v = std::move(driver)](Config& c) { c.driver_ = v; };
}
Option WithHost(std::string host) {
  return [v = std::move(host)](Config& c) { c.host_ = v; };
}
Option WithPort(std::uint16_t port) {
  return [port](Config& c) { c.port_ = port; };
}
Option WithUsername(std::string username) {
  return [v = std::move(username)](Config& c) { c.username_ = v; };
}
Option WithPassword(std::string password) {
  return [v = std::move(password)](Config& c) { c.password_ = v; };
}
Option WithDatabase(std::string dbname) {
  return [v = std::move(dbname)](Config& c) { c.dbname_ = v; };
}
Option WithMaxIdleConns(std::uint16_t n) {
  return [n](Config& c) { c.max_idle_conns_ = n; };
}
Option WithMaxOpenConns(std::uint16_t n) {
  return [n](Config& c) { c.max_open_conns_ = n; };
}
Option WithMaxIdleConnLifetime(Lifetime lifetime) {
  return [lifetime](Config& c) { c.max_idle_conn_lifetime_ = lifetime; };
}
Option WithMaxOpenConnLifetime(Lifetime lifetime) {
  return [lifetime](Config& c) { c.max_open_conn_lifetime_ = lifetime; };
}
Option WithSSLMode(std::string ssl_mode) {
  return [v = std::move(ssl_mode)](Config& c) { c.ssl_mode_ = v; };
}

Config NewConfig(const std::vector<Option>& options) {
  Config config;
  for (const Option& option : options) {
    // Calling an empty std::function throws, so an empty option is skipped.
    if (option) option(config);
  }
  return config;
}

// Works on its own copy, so the caller's settings keep their gaps. Port 0 counts as not given;
// pool limits and lifetimes are left as they are.
Config WithDefaults(Config config) {
  if (config.driver_.empty()) config.driver_ = kDefaultDriver;
  if (config.host_.empty()) config.host_ = kDefaultHost;
  if (config.port_ == 0) config.port_ = kDefaultPort;
  if (config.ssl_mode_.empty()) config.ssl_mode_ = kDefaultSSLMode;
  return config;
}

namespace {

bool NeedsQuotes(std::string_view value) {
  // Blanks after the equals sign are skipped by libpq, so a bare "password= dbname=d" would be
  // read as the password "dbname=d".
  if (value.empty()) return true;
  for (const char ch : value) {
    switch (ch) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case '\f':
      case '\v':
      case '\'':
      case '"':
      case '\\':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::string QuoteConnValue(std::string_view value) {
  if (!NeedsQuotes(value)) return std::string(value);
  std::string quoted;
  // Room for the two quotes; each escape adds one more character and may make the string grow.
  quoted.reserve(value.size() + 2);
  quoted.push_back('\'');
  for (const char ch : value) {
    // Only these two are special inside single quotes: it's becomes 'it\'s', while a double quote
    // just passes through.
    if (ch == '\'' || ch == '\\') quoted.push_back('\\');
    quoted.push_back(ch);
  }
  quoted.push_back('\'');
  return quoted;
}

std::string ConnectionString(const Config& config) {
  // The driver is filled in too but is not written below, as it is no libpq setting.
  const Config c = WithDefaults(config);
  std::string dsn;
  dsn.append("user=").append(QuoteConnValue(c.username()));
  dsn.append(" password=").append(QuoteConnValue(c.password()));
  dsn.append(" dbname=").append(QuoteConnValue(c.dbname()));
  dsn.append(" host=").append(QuoteConnValue(c.host()));
  dsn.append(" port=").append(std::to_string(c.port()));
  dsn.append(" sslmode=").append(QuoteConnValue(c.ssl_mode()));
  return dsn;
}

}  // namespace db
