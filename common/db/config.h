// Connection settings of the database pool, built from option functions, and
// the libpq connection string they make.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

class Config;
using Option = std::function<void(Config&)>;
using Lifetime = std::optional<std::chrono::nanoseconds>;

// Fields start empty (texts), zero (numbers) or absent (lifetimes); only the
// With... options below change them.
class Config {
 public:
  const std::string& driver() const { return driver_; }
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::string& dbname() const { return dbname_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  const std::string& ssl_mode() const { return ssl_mode_; }
  std::uint16_t max_open_conns() const { return max_open_conns_; }
  std::uint16_t max_idle_conns() const { return max_idle_conns_; }
  const Lifetime& max_open_conn_lifetime() const { return max_open_conn_lifetime_; }
  const Lifetime& max_idle_conn_lifetime() const { return max_idle_conn_lifetime_; }

 private:
  friend Option WithDriver(std::string driver);
  friend Option WithHost(std::string host);
  friend Option WithPort(std::uint16_t port);
  friend Option WithUsername(std::string username);
  friend Option WithPassword(std::string password);
  friend Option WithDatabase(std::string dbname);
  friend Option WithMaxIdleConns(std::uint16_t n);
  friend Option WithMaxOpenConns(std::uint16_t n);
  friend Option WithMaxIdleConnLifetime(Lifetime lifetime);
  friend Option WithMaxOpenConnLifetime(Lifetime lifetime);
  friend Option WithSSLMode(std::string ssl_mode);
  friend Config WithDefaults(Config config);

  std::string driver_;
  std::string username_;
  std::string password_;
  std::string dbname_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string ssl_mode_;
  std::uint16_t max_open_conns_ = 0;
  std::uint16_t max_idle_conns_ = 0;
  Lifetime max_open_conn_lifetime_;
  Lifetime max_idle_conn_lifetime_;
};

Option WithDriver(std::string driver);
Option WithHost(std::string host);
Option WithPort(std::uint16_t port);
Option WithUsername(std::string username);
Option WithPassword(std::string password);
Option WithDatabase(std::string dbname);
Option WithMaxIdleConns(std::uint16_t n);
Option WithMaxOpenConns(std::uint16_t n);
Option WithMaxIdleConnLifetime(Lifetime lifetime);
Option WithMaxOpenConnLifetime(Lifetime lifetime);
Option WithSSLMode(std::string ssl_mode);

// Applies the options in order; a later option for a field wins.
Config NewConfig(const std::vector<Option>& options);
template <class... Options>
requires(std::convertible_to<Options, Option>&&...) Config NewConfig(Options&&... options) {
  return NewConfig(std::vector<Option>{Option(std::forward<Options>(options))...});
}

inline constexpr std::string_view kDefaultDriver = "mysql";
inline constexpr std::string_view kDefaultHost = "localhost";
inline constexpr std::uint16_t kDefaultPort = 3306;
inline constexpr std::string_view kDefaultSSLMode = "disable";

// The copy that NewDB connects with: empty driver, host, port and TLS mode
// replaced by the defaults above.
Config WithDefaults(Config config);

// A value as libpq's key=value syntax reads it back unchanged: plain values
// as they are; empty ones and those holding white space, quotes or
// backslashes single-quoted, with quotes and backslashes escaped.
std::string QuoteConnValue(std::string_view value);

// "user=... password=... dbname=... host=... port=... sslmode=..." from the
// settings after WithDefaults.
std::string ConnectionString(const Config& config);

}  // namespace db
