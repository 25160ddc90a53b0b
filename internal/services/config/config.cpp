#include "internal/services/config/config.h"

#include <arpa/inet.h>
#include <errno.h>  // program_invocation_short_name

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "common/dotenv/values.h"
#include "common/web/origin.h"
#include "internal/services/config/options.h"

namespace config {
namespace {

// Relative, so it is looked up in the working directory of the process.
constexpr std::string_view kDefaultPath = "./.env";

using Field =
    std::variant<std::string Service::*, uint16_t Service::*, uint32_t Service::*, bool Service::*,
                 std::chrono::nanoseconds Service::*, IPv4Address Service::*,
                 SiteAddress Service::*, LimiterCounts Service::*>;

// The key must be spelled in upper case, because it is compared with the upper-cased name of a
// setting. A new kind of field needs both an alternative in Field and a Store overload for its
// type.
struct Binding {
  std::string_view key;
  Field field;
};

// Changes only ASCII a to z, whatever the locale: "Db_Host" becomes "DB_HOST", and other bytes
// pass through as they are.
std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Each type's conversion, storing into the field on success.
errors::Status Store(std::string& field, std::string_view text) {
  field.assign(text);
  return {};
}

// T is deduced from both arguments, so a parser must return exactly the field's type and no silent
// narrowing can happen. On failure the field keeps its value.
template <class T>
errors::Status StoreResult(T& field, errors::Result<T> value) {
  if (!value) return errors::Fail(std::move(value.error()));
  field = *value;
  return {};
}

errors::Status Store(uint16_t& field, std::string_view text) {
  return StoreResult(field, dotenv::ParseUint16(text));
}
errors::Status Store(uint32_t& field, std::string_view text) {
  return StoreResult(field, dotenv::ParseUint32(text));
}
errors::Status Store(bool& field, std::string_view text) {
  return StoreResult(field, dotenv::ParseFlag(text));
}
errors::Status Store(std::chrono::nanoseconds& field, std::string_view text) {
  return StoreResult(field, dotenv::ParseDuration(text));
}
errors::Status Store(IPv4Address& field, std::string_view text) {
  // inet_pton takes exactly four decimal parts of 0 to 255: no host names,
  // no shortened or octal forms that would bind somewhere unexpected.
  in_addr parsed{};
  // inet_pton needs a terminated string, which a string_view does not promise; the copy provides
  // it.
  const std::string copy(text);
  // The empty text skips the check and is stored as it is, the same state as an absent key.
  if (!text.empty() && inet_pton(AF_INET, copy.c_str(), &parsed) != 1) {
    return errors::Fail("invalid IPv4 address \"" + copy + "\"");
  }
  field.text = copy;
  return {};
}

errors::Status Store(SiteAddress& field, std::string_view text) {
  // The check sees the whole text, before the slash is cut, so a lone "/" is judged as written and
  // not as an empty value.
  if (!text.empty() && !web::ParseOriginSetting(text)) {
    return errors::Fail("invalid site address \"" + std::string(text) +
                        "\": want http:// or https://, a host and an optional port");
  }
  // As written, for absolute links; only the slash a setting may end in goes.
  field.text = text.ends_with('/') ? text.substr(0, text.size() - 1) : text;
  return {};
}

errors::Status Store(LimiterCounts& field, std::string_view text) {
  if (text == "requests") {
    field = LimiterCounts::kRequests;
  } else if (text == "failures") {
    field = LimiterCounts::kFailures;
  } else {
    return errors::Fail("invalid value \"" + std::string(text) + "\": want requests or failures");
  }
  return {};
}

// The TLS keys come in pairs: one without the other is a mistake to report,
// not a plain listener to fall back on.
errors::Status CheckTLSKeys(const Service& service) {
  // Set means not empty here: "TLS_KEY_FILE=" counts as missing just like an absent line.
  const bool cert = !service.TLSCertFile().empty();
  const bool key = !service.TLSKeyFile().empty();
  if (cert && !key) return errors::Fail("TLS_CERT_FILE is set without TLS_KEY_FILE");
  if (key && !cert) return errors::Fail("TLS_KEY_FILE is set without TLS_CERT_FILE");
  // Sending browsers to an https:// that nothing answers would lock them out.
  if (service.HTTPRedirectPort() != 0 && !cert) {
    return errors::Fail("HTTP_REDIRECT_PORT is set without TLS_CERT_FILE and TLS_KEY_FILE");
  }
  return {};
}

// Prints the error (if any) and the usage to standard error and ends the
// process the way command-line tools do: 2 for a bad option, 0 for help.
[[noreturn]] void ExitWithUsage(const std::string* error) {
  if (error != nullptr) std::fprintf(stderr, "%s\n", error->c_str());
  std::fputs(Usage(program_invocation_short_name).c_str(), stderr);
  std::exit(error != nullptr ? 2 : 0);  // NOLINT(concurrency-mt-unsafe): before any thread starts
}

}  // namespace

errors::Result<Service> FromSettings(const dotenv::Settings& settings) {
  // The keys in the order of the fields.
  static const std::array<Binding, 62> kBindings{{
      {"APP_PORT", &Service::app_port_},
      {"CORS_ALLOW_ORIGIN", &Service::cors_allow_origins_},
      {"CORS_ALLOW_METHODS", &Service::cors_allow_methods_},
      {"DB_DRIVER", &Service::db_driver_},
      {"DB_HOST", &Service::db_host_},
      {"DB_PORT", &Service::db_port_},
      {"DB_NAME", &Service::db_name_},
      {"DB_USER", &Service::db_user_},
      {"DB_PASSWORD", &Service::db_password_},
      {"DB_SSL_MODE", &Service::db_ssl_mode_},
      {"DB_MAX_OPEN_CONNS", &Service::db_max_open_conns_},
      {"DB_MAX_IDLE_CONNS", &Service::db_max_idle_conns_},
      {"DB_MAX_OPEN_CONN_LIFETIME", &Service::db_max_open_conn_lifetime_},
      {"DB_MAX_IDLE_CONN_LIFETIME", &Service::db_max_idle_conn_lifetime_},
      {"CACHE_DEFAULT_EXPIRATION", &Service::cache_default_duration_},
      {"CACHE_CLEANUP_INTERVAL", &Service::cache_cleanup_interval_},
      {"SMTP_HOST", &Service::smtp_host_},
      {"SMTP_PORT", &Service::smtp_port_},
      {"SMTP_USER", &Service::smtp_user_},
      {"SMTP_PASSWORD", &Service::smtp_password_},
      {"JWT_SECRET_KEY", &Service::jwt_secret_key_},
      {"JWT_LIFETIME", &Service::jwt_life_time_},
      {"JWT_COOKIE", &Service::jwt_cookie_},
      {"BASIC_AUTH_USER", &Service::basic_auth_user_},
      {"BASIC_AUTH_PASSWORD", &Service::basic_auth_password_},
      {"STATIC_VERSION", &Service::static_version_},
      {"LOGGER_STDOUT_ENABLED", &Service::logger_stdout_enabled_},
      {"LOGGER_STDOUT_LEVEL", &Service::logger_stdout_level_},
      {"LOGGER_STDOUT_ADD_SOURCE", &Service::logger_stdout_add_source_},
      {"LOGGER_EMAIL_ENABLED", &Service::logger_email_enabled_},
      {"LOGGER_EMAIL_LEVEL", &Service::logger_email_level_},
      {"LOGGER_EMAIL_ADD_SOURCE", &Service::logger_email_add_source_},
      {"LOGGER_EMAIL_SUBJECT", &Service::logger_email_subject_},
      {"LOGGER_EMAIL_RECIPIENT", &Service::logger_email_recipient_},
      {"LOGGER_EMAIL_MAX_PER_MINUTE", &Service::logger_email_max_per_minute_},
      {"LOGIN_RATE_LIMITER_MAX_REQUESTS", &Service::login_rate_limiter_max_requests_},
      {"LOGIN_RATE_LIMITER_EXPIRATION", &Service::login_rate_limiter_expiration_},
      {"APP_HOST", &Service::app_host_},
      {"PUBLIC_CSP", &Service::public_csp_},
      {"SITE_URL", &Service::site_url_},
      {"BODY_MEMORY_LIMIT", &Service::body_memory_limit_},
      {"MAX_CONNECTIONS", &Service::max_connections_},
      {"MAX_CONNECTIONS_PER_IP", &Service::max_connections_per_ip_},
      {"FEED_SIZE", &Service::feed_size_},
      {"TEMPLATES_DIR", &Service::templates_dir_},
      {"STATIC_DIR", &Service::static_dir_},
      {"THEME_DIR", &Service::theme_dir_},
      {"SHUTDOWN_TIMEOUT", &Service::shutdown_timeout_},
      {"PAGE_SIZE", &Service::page_size_},
      {"CACHE_PURGE_ON_WRITE", &Service::cache_purge_on_write_},
      {"CACHE_SERVE_STALE_ON_ERROR", &Service::cache_serve_stale_on_error_},
      {"TLS_CERT_FILE", &Service::tls_cert_file_},
      {"TLS_KEY_FILE", &Service::tls_key_file_},
      {"HTTP_REDIRECT_PORT", &Service::http_redirect_port_},
      {"UPLOAD_MAX_BYTES", &Service::upload_max_bytes_},
      {"MEDIA_DIR", &Service::media_dir_},
      {"ACCESS_LOG_ENABLED", &Service::access_log_enabled_},
      {"REUSE_PORT", &Service::reuse_port_},
      {"LOGIN_RATE_LIMITER_COUNTS", &Service::login_rate_limiter_counts_},
      {"DELIVERY_WORKERS", &Service::delivery_workers_},
      {"DELIVERY_MAX_PER_MINUTE", &Service::delivery_max_per_minute_},
      {"DELIVERY_MAX_PER_DESTINATION", &Service::delivery_max_per_destination_},
  }};
  Service service;
  for (const Binding& binding : kBindings) {
    const std::pair<std::string, std::string>* last = nullptr;
    for (const auto& setting : settings) {
      if (UpperCase(setting.first) == binding.key) last = &setting;
    }
    if (last == nullptr) continue;
    errors::Status assigned = std::visit(
        [&](auto member) { return Store(service.*member, last->second); }, binding.field);
    if (!assigned) {
      return errors::Fail(
          errors::Wrap(std::move(assigned.error()), "parse " + std::string(binding.key)));
    }
  }
  if (auto tls = CheckTLSKeys(service); !tls) return errors::Fail(std::move(tls.error()));
  return service;
}

errors::Result<Service> Load(const std::string& path, const dotenv::Getenv& getenv) {
  errors::Result<std::string> text = dotenv::ReadFile(path);
  // Passed on without a prefix, because the read error already names the path.
  if (!text) return errors::Fail(std::move(text.error()));
  errors::Result<dotenv::Settings> settings = dotenv::Parse(*text, getenv);
  if (!settings) return errors::Fail(errors::Wrap(std::move(settings.error()), "parse " + path));
  // Replacing happens before conversion, so a variable's text meets the same checks as the file's.
  // It also comes after Parse, so a "$" inside a variable's value is not expanded.
  for (auto& [key, value] : *settings) {
    std::optional<std::string> env = getenv(UpperCase(key));
    if (env && !env->empty()) value = *std::move(env);
  }
  return FromSettings(*settings);
}

errors::Result<Service> Init(std::span<const char* const> args) {
  const CommandLine command_line = ParseCommandLine(args);
  // ExitWithUsage does not return, so past these two lines only ConfigPathOption is left for
  // std::get.
  if (std::holds_alternative<HelpRequested>(command_line)) ExitWithUsage(nullptr);
  if (const auto* error = std::get_if<OptionError>(&command_line)) ExitWithUsage(&error->message);
  std::string path = std::get<ConfigPathOption>(command_line).path;
  // An empty path, as from "-config=", also means the default file.
  if (path.empty()) path = kDefaultPath;
  return Load(path, dotenv::ProcessGetenv);
}

}  // namespace config
