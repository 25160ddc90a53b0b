#include "internal/services/config/config.h"

#include <errno.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "common/dotenv/values.h"
#include "internal/services/config/options.h"

namespace config {
namespace {

constexpr std::string_view kDefaultPath = "./.env";

using Field = std::variant<std::string Service::*, uint16_t Service::*, bool Service::*,
                           std::chrono::nanoseconds Service::*>;

struct Binding {
  std::string_view key;
  Field field;
};

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// Stores the converted `text` in `field` of `service`.
errors::Status Assign(Service& service, const Field& field, std::string_view text) {
  return std::visit(
      [&](auto member) -> errors::Status {
        using T = std::remove_reference_t<decltype(service.*member)>;
        if constexpr (std::is_same_v<T, std::string>) {
          service.*member = std::string(text);
        } else {
          errors::Result<T> value = [&] {
            if constexpr (std::is_same_v<T, uint16_t>) return dotenv::ParseUint16(text);
            if constexpr (std::is_same_v<T, bool>) return dotenv::ParseFlag(text);
            if constexpr (std::is_same_v<T, std::chrono::nanoseconds>) {
              return dotenv::ParseDuration(text);
            }
          }();
          if (!value) return errors::Fail(std::move(value.error()));
          service.*member = *value;
        }
        return {};
      },
      field);
}

[[noreturn]] void ExitWithUsage(const std::string& error) {
  const std::string usage = Usage(program_invocation_short_name);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  std::fputs(usage.c_str(), stderr);
  std::exit(error.empty() ? 0 : 2);
}

}  // namespace

errors::Result<Service> FromSettings(const dotenv::Settings& settings) {
  // The keys in the order of the fields.
  static const std::array<Binding, 36> kBindings{{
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
      {"LOGIN_RATE_LIMITER_MAX_REQUESTS", &Service::login_rate_limiter_max_requests_},
      {"LOGIN_RATE_LIMITER_EXPIRATION", &Service::login_rate_limiter_expiration_},
  }};
  Service service;
  for (const Binding& binding : kBindings) {
    const std::pair<std::string, std::string>* last = nullptr;
    for (const auto& setting : settings) {
      if (UpperCase(setting.first) == binding.key) last = &setting;
    }
    if (last == nullptr) continue;
    if (errors::Status assigned = Assign(service, binding.field, last->second); !assigned) {
      return errors::Fail(
          errors::Wrap(std::move(assigned.error()), "parse " + std::string(binding.key)));
    }
  }
  return service;
}

errors::Result<Service> Load(const std::string& path, const dotenv::Getenv& getenv) {
  errors::Result<std::string> text = dotenv::ReadFile(path);
  if (!text) return errors::Fail(std::move(text.error()));
  errors::Result<dotenv::Settings> settings = dotenv::Parse(*text, getenv);
  if (!settings) return errors::Fail(errors::Wrap(std::move(settings.error()), "parse " + path));
  for (auto& [key, value] : *settings) {
    std::optional<std::string> env = getenv(UpperCase(key));
    if (env && !env->empty()) value = *std::move(env);
  }
  return FromSettings(*settings);
}

errors::Result<Service> Init(std::span<const char* const> args) {
  const CommandLine command_line = ParseCommandLine(args);
  if (std::holds_alternative<HelpRequested>(command_line)) ExitWithUsage("");
  if (const auto* error = std::get_if<OptionError>(&command_line)) ExitWithUsage(error->message);
  std::string path = std::get<ConfigPathOption>(command_line).path;
  if (path.empty()) path = kDefaultPath;
  return Load(path, dotenv::ProcessGetenv);
}

}  // namespace config
