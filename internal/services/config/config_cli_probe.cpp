// Test driver: runs config::Init on its own command line and prints every
// setting as KEY=value, or the error on standard error with status 1.
#include <iostream>
#include <span>

#include "internal/services/config/config.h"

int main(int argc, char** argv) {
  // Skips the program name, as Init expects. This needs argc to be at least 1; RunProbe meets that
  // by putting a name in front of the arguments.
  const std::span<const char* const> args(argv + 1, static_cast<size_t>(argc - 1));
  const errors::Result<config::Service> result = config::Init(args);
  // Help and bad options have already ended the process inside Init with status 0 or 2, so status
  // 1 stands for a failure to read, parse or check the settings. The message is printed alone,
  // because a test compares the whole of standard error with it.
  if (!result) {
    std::cerr << result.error().Message() << "\n";
    return 1;
  }
  const config::Service& service = *result;
  // Tests search for whole lines, so each setting needs its key, an equals sign, the value and a
  // newline with nothing added. The labels are the keys of the dotenv file, not the accessor
  // names.
  std::cout << "APP_PORT=" << service.AppPort() << "\n";
  std::cout << "CORS_ALLOW_ORIGIN=" << service.CORSAllowOrigins() << "\n";
  std::cout << "CORS_ALLOW_METHODS=" << service.CORSAllowMethods() << "\n";
  std::cout << "DB_DRIVER=" << service.DBDriver() << "\n";
  std::cout << "DB_HOST=" << service.DBHost() << "\n";
  std::cout << "DB_PORT=" << service.DBPort() << "\n";
  std::cout << "DB_NAME=" << service.DBName() << "\n";
  std::cout << "DB_USER=" << service.DBUser() << "\n";
  std::cout << "DB_PASSWORD=" << service.DBPassword() << "\n";
  std::cout << "DB_SSL_MODE=" << service.DBSSLMode() << "\n";
  std::cout << "DB_MAX_OPEN_CONNS=" << service.DBMaxOpenConns() << "\n";
  std::cout << "DB_MAX_IDLE_CONNS=" << service.DBMaxIdleConns() << "\n";
  // Durations are printed as bare nanosecond counts, since count() drops the unit: a setting of 1s
  // comes out as 1000000000.
  std::cout << "DB_MAX_OPEN_CONN_LIFETIME=" << service.DBMaxOpenConnLifetime().count() << "\n";
  std::cout << "DB_MAX_IDLE_CONN_LIFETIME=" << service.DBMaxIdleConnLifetime().count() << "\n";
  std::cout << "CACHE_DEFAULT_EXPIRATION=" << service.CacheDefaultDuration().count() << "\n";
  std::cout << "CACHE_CLEANUP_INTERVAL=" << service.CacheCleanupInterval().count() << "\n";
  std::cout << "SMTP_HOST=" << service.SMTPHost() << "\n";
  std::cout << "SMTP_PORT=" << service.SMTPPort() << "\n";
  std::cout << "SMTP_USER=" << service.SMTPUser() << "\n";
  std::cout << "SMTP_PASSWORD=" << service.SMTPPassword() << "\n";
  std::cout << "JWT_SECRET_KEY=" << service.JWTSecretKey() << "\n";
  std::cout << "JWT_LIFETIME=" << service.JWTLifeTime().count() << "\n";
  std::cout << "JWT_COOKIE=" << service.JWTCookie() << "\n";
  std::cout << "BASIC_AUTH_USER=" << service.BasicAuthUser() << "\n";
  std::cout << "BASIC_AUTH_PASSWORD=" << service.BasicAuthPassword() << "\n";
  std::cout << "STATIC_VERSION=" << service.StaticVersion() << "\n";
  // Without std::boolalpha the stream writes flags as 1 or 0, however they were spelled in the
  // file: "true" and "T" both print as 1.
  std::cout << "LOGGER_STDOUT_ENABLED=" << service.LoggerStdoutEnabled() << "\n";
  std::cout << "LOGGER_STDOUT_LEVEL=" << service.LoggerStdoutLevel() << "\n";
  std::cout << "LOGGER_STDOUT_ADD_SOURCE=" << service.LoggerStdoutAddSource() << "\n";
  std::cout << "LOGGER_EMAIL_ENABLED=" << service.LoggerEmailEnabled() << "\n";
  std::cout << "LOGGER_EMAIL_LEVEL=" << service.LoggerEmailLevel() << "\n";
  std::cout << "LOGGER_EMAIL_ADD_SOURCE=" << service.LoggerEmailAddSource() << "\n";
  std::cout << "LOGGER_EMAIL_SUBJECT=" << service.LoggerEmailSubject() << "\n";
  std::cout << "LOGGER_EMAIL_RECIPIENT=" << service.LoggerEmailRecipient() << "\n";
  std::cout << "LOGGER_EMAIL_MAX_PER_MINUTE=" << service.LoggerEmailMaxPerMinute() << "\n";
  std::cout << "LOGIN_RATE_LIMITER_MAX_REQUESTS=" << service.LoginRateLimiterMaxRequests() << "\n";
  std::cout << "LOGIN_RATE_LIMITER_EXPIRATION=" << service.LoginRateLimiterExpiration().count()
            << "\n";
  std::cout << "APP_HOST=" << service.AppHost() << "\n";
  std::cout << "PUBLIC_CSP=" << service.PublicCSP() << "\n";
  std::cout << "SITE_URL=" << service.SiteURL() << "\n";
  return 0;
}
