// SMTP client of the shared library: sends one message to one recipient
// through an SMTP server, over STARTTLS, authenticating with LOGIN.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/logger/smtp_client.h"
#include "common/smtp/transport.h"

namespace smtp {

struct Config {
  std::string host;
  std::uint16_t port = 0;
  std::string username;  // also the sender address
  std::string password;
  // Limit for connecting and for each server reply; zero means kDefaultTimeout.
  std::chrono::milliseconds timeout{0};
};

inline constexpr std::uint16_t kDefaultPort = 587;
inline constexpr std::string_view kDefaultHost = "localhost";
inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(10);

using Option = std::function<void(Config&)>;

Option WithHost(std::string host);
Option WithPort(std::uint16_t port);
Option WithUsername(std::string username);
Option WithPassword(std::string password);
Option WithTimeout(std::chrono::milliseconds timeout);

// A Config with unset fields empty or zero, then `options` applied in order.
template <class... Options>
Config NewConfig(const Options&... options) {
  Config config;
  (options(config), ...);
  return config;
}

// The logger's e-mail sink sends through it as a logger::SMTPClient.
class SMTP final : public logger::SMTPClient {
 public:
  // Use NewSMTP, which checks the settings and fills in the defaults.
  explicit SMTP(Config config) : config_(std::move(config)) {}

  // Sends one message; the error is empty on success. Each call opens its own
  // connection, so calls may run on several threads at once.
  errors::Status Send(std::string_view to, std::string_view subject, std::string_view body,
                      bool is_html) override;

  // Sends `message`, a whole message text with its headers, to `to`, from
  // the username's address. A refusal for good carries kPermanentRefusal.
  errors::Status SendMessage(std::string_view to, std::string_view message) const;

  const Config& GetConfig() const { return config_; }

 private:
  const Config config_;
};

// Refuses an empty username ("empty username"), then an empty password
// ("empty password"); an empty host becomes "localhost", a zero port 587.
errors::Result<std::shared_ptr<SMTP>> NewSMTP(Config config);

}  // namespace smtp
