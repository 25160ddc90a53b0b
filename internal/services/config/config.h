// The process's settings, read once at start from a dotenv file that the
// environment may override, and answered read-only for the process's life.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/dotenv/dotenv.h"
#include "common/errors/errors.h"
#include "internal/ports/admin.h"

namespace config {

// A text that reads as a dotted-decimal IPv4 address ("127.0.0.1"), or the
// empty text.
struct IPv4Address {
  std::string text;
};

// The site's public address, "http://" or "https://" plus host and optional
// port, without a trailing slash; or the empty text.
struct SiteAddress {
  std::string text;
};

// What the sign-in limiter counts: every request to the page, or only the
// refused sign-ins.
enum class LimiterCounts { kRequests, kFailures };

// Every setting keeps the zero value of its type when the file lacks it;
// the service that uses a setting applies its own default.
class Service final : public admin::ConfigService {
 public:
  Service() = default;

  uint16_t AppPort() const { return app_port_; }
  const std::string& CORSAllowOrigins() const { return cors_allow_origins_; }
  const std::string& CORSAllowMethods() const { return cors_allow_methods_; }
  const std::string& DBDriver() const { return db_driver_; }
  const std::string& DBHost() const { return db_host_; }
  uint16_t DBPort() const { return db_port_; }
  const std::string& DBName() const { return db_name_; }
  const std::string& DBUser() const { return db_user_; }
  const std::string& DBPassword() const { return db_password_; }
  const std::string& DBSSLMode() const { return db_ssl_mode_; }
  uint16_t DBMaxOpenConns() const { return db_max_open_conns_; }
  uint16_t DBMaxIdleConns() const { return db_max_idle_conns_; }
  std::chrono::nanoseconds DBMaxOpenConnLifetime() const { return db_max_open_conn_lifetime_; }
  std::chrono::nanoseconds DBMaxIdleConnLifetime() const { return db_max_idle_conn_lifetime_; }
  std::chrono::nanoseconds CacheDefaultDuration() const { return cache_default_duration_; }
  std::chrono::nanoseconds CacheCleanupInterval() const { return cache_cleanup_interval_; }
  const std::string& SMTPHost() const { return smtp_host_; }
  uint16_t SMTPPort() const { return smtp_port_; }
  const std::string& SMTPUser() const { return smtp_user_; }
  const std::string& SMTPPassword() const { return smtp_password_; }
  const std::string& JWTSecretKey() const { return jwt_secret_key_; }
  std::chrono::nanoseconds JWTLifeTime() const override { return jwt_life_time_; }
  const std::string& JWTCookie() const override { return jwt_cookie_; }
  const std::string& BasicAuthUser() const { return basic_auth_user_; }
  const std::string& BasicAuthPassword() const { return basic_auth_password_; }
  uint16_t StaticVersion() const { return static_version_; }
  bool LoggerStdoutEnabled() const { return logger_stdout_enabled_; }
  const std::string& LoggerStdoutLevel() const { return logger_stdout_level_; }
  bool LoggerStdoutAddSource() const { return logger_stdout_add_source_; }
  bool LoggerEmailEnabled() const { return logger_email_enabled_; }
  const std::string& LoggerEmailLevel() const { return logger_email_level_; }
  bool LoggerEmailAddSource() const { return logger_email_add_source_; }
  const std::string& LoggerEmailSubject() const { return logger_email_subject_; }
  const std::string& LoggerEmailRecipient() const { return logger_email_recipient_; }
  uint16_t LoggerEmailMaxPerMinute() const { return logger_email_max_per_minute_; }
  uint16_t LoginRateLimiterMaxRequests() const { return login_rate_limiter_max_requests_; }
  std::chrono::nanoseconds LoginRateLimiterExpiration() const {
    return login_rate_limiter_expiration_;
  }
  // "requests" (also when absent) or "failures".
  LimiterCounts LoginRateLimiterCounts() const { return login_rate_limiter_counts_; }
  // The listener's address; empty: every IPv4 interface.
  const std::string& AppHost() const { return app_host_.text; }
  // The Content-Security-Policy of the public pages, as set; empty: the
  // server's default.
  const std::string& PublicCSP() const { return public_csp_; }
  // The site's own address ("https://blog.example"); empty when not set.
  const std::string& SiteURL() const { return site_url_.text; }
  // MiB of request bodies held across all connections at once.
  uint16_t BodyMemoryLimit() const { return body_memory_limit_; }
  uint16_t MaxConnections() const { return max_connections_; }
  uint16_t MaxConnectionsPerIP() const { return max_connections_per_ip_; }
  // Entries per feed; 0: the feeds' default.
  uint16_t FeedSize() const { return feed_size_; }
  // Folders of the templates and of the static files; empty: the server's
  // defaults, relative to the working directory.
  const std::string& TemplatesDir() const { return templates_dir_; }
  const std::string& StaticDir() const { return static_dir_; }
  // The deployment's own theme: its templates/ and web/ files replace the
  // shipped ones of the same name; empty: the shipped theme alone.
  const std::string& ThemeDir() const { return theme_dir_; }
  // How long requests in flight may still run once a stop signal came;
  // 0: the server's default.
  std::chrono::nanoseconds ShutdownTimeout() const { return shutdown_timeout_; }
  // Previews per page of the main and tag pages; 0: all on one page.
  uint16_t PageSize() const { return page_size_; }
  // Whether every administration write drops every cached public page, feed
  // and sitemap, on every instance.
  bool CachePurgeOnWrite() const { return cache_purge_on_write_; }
  // Whether a public page that left the cache within the last day answers
  // with its last rendering when the database cannot build it again.
  bool CacheServeStaleOnError() const { return cache_serve_stale_on_error_; }
  // PEM certificate (chain allowed) and key of the listener; both set or
  // neither, checked when read.
  const std::string& TLSCertFile() const { return tls_cert_file_; }
  const std::string& TLSKeyFile() const { return tls_key_file_; }
  bool TLSEnabled() const { return !tls_cert_file_.empty(); }
  // The plain listener that sends browsers to https://; 0: none.
  uint16_t HTTPRedirectPort() const { return http_redirect_port_; }
  // Over TLS the sign-in cookie never travels in clear text.
  bool SecureCookie() const override { return TLSEnabled(); }
  // The largest picture the editor may upload, in bytes; 0: the server's
  // default.
  uint32_t UploadMaxBytes() const { return upload_max_bytes_; }
  // Where uploaded pictures are kept; empty: the server's default.
  const std::string& MediaDir() const { return media_dir_; }
  // One INFO record per request.
  bool AccessLogEnabled() const { return access_log_enabled_; }
  // SO_REUSEPORT on the listener, for rolling restarts.
  bool ReusePort() const { return reuse_port_; }

 private:
  friend errors::Result<Service> FromSettings(const dotenv::Settings& settings);

  uint16_t app_port_ = 0;
  std::string cors_allow_origins_;
  std::string cors_allow_methods_;
  std::string db_driver_;
  std::string db_host_;
  uint16_t db_port_ = 0;
  std::string db_name_;
  std::string db_user_;
  std::string db_password_;
  std::string db_ssl_mode_;
  uint16_t db_max_open_conns_ = 0;
  uint16_t db_max_idle_conns_ = 0;
  std::chrono::nanoseconds db_max_open_conn_lifetime_{0};
  std::chrono::nanoseconds db_max_idle_conn_lifetime_{0};
  std::chrono::nanoseconds cache_default_duration_{0};
  std::chrono::nanoseconds cache_cleanup_interval_{0};
  std::string smtp_host_;
  uint16_t smtp_port_ = 0;
  std::string smtp_user_;
  std::string smtp_password_;
  std::string jwt_secret_key_;
  std::chrono::nanoseconds jwt_life_time_{0};
  std::string jwt_cookie_;
  std::string basic_auth_user_;
  std::string basic_auth_password_;
  uint16_t static_version_ = 0;
  bool logger_stdout_enabled_ = false;
  std::string logger_stdout_level_;
  bool logger_stdout_add_source_ = false;
  bool logger_email_enabled_ = false;
  std::string logger_email_level_;
  bool logger_email_add_source_ = false;
  std::string logger_email_subject_;
  std::string logger_email_recipient_;
  uint16_t logger_email_max_per_minute_ = 0;
  uint16_t login_rate_limiter_max_requests_ = 0;
  std::chrono::nanoseconds login_rate_limiter_expiration_{0};
  IPv4Address app_host_;
  std::string public_csp_;
  SiteAddress site_url_;
  uint16_t body_memory_limit_ = 0;
  uint16_t max_connections_ = 0;
  uint16_t max_connections_per_ip_ = 0;
  uint16_t feed_size_ = 0;
  std::string templates_dir_;
  std::string static_dir_;
  std::string theme_dir_;
  std::chrono::nanoseconds shutdown_timeout_{0};
  uint16_t page_size_ = 0;
  bool cache_purge_on_write_ = false;
  bool cache_serve_stale_on_error_ = false;
  std::string tls_cert_file_;
  std::string tls_key_file_;
  uint16_t http_redirect_port_ = 0;
  uint32_t upload_max_bytes_ = 0;
  std::string media_dir_;
  bool access_log_enabled_ = false;
  bool reuse_port_ = false;
  LimiterCounts login_rate_limiter_counts_ = LimiterCounts::kRequests;
};

// Reads the command line (the -config option), the file it names ("./.env"
// by default) and the environment. A bad option prints the error and the
// usage to standard error and ends the process with status 2; -h and -help
// print the usage and end it with status 0. `args` excludes the program name.
errors::Result<Service> Init(std::span<const char* const> args);

// Reads the dotenv file at `path`; for each key that the file defines, a
// variable of the key's upper-case name that `getenv` finds set and not
// empty replaces the file's value.
errors::Result<Service> Load(const std::string& path, const dotenv::Getenv& getenv);

// Converts settings (key, text) to a Service: keys match regardless of
// letter case, unknown keys are ignored, a later setting wins. A text that
// does not convert gives an error naming the key and quoting the text.
// TLS_CERT_FILE without TLS_KEY_FILE, or the other way round, and
// HTTP_REDIRECT_PORT without them are errors naming the keys.
errors::Result<Service> FromSettings(const dotenv::Settings& settings);

}  // namespace config
