#include "common/smtp/smtp.h"

#include "common/smtp/auth.h"
#include "common/smtp/message.h"
#include "common/smtp/transport.h"

namespace smtp {

Option WithHost(std::string host) {
  // The captured string is copied rather than moved, so the same option can be applied to more
  // than one Config.
  return [host = std::move(host)](Config& config) { config.host = host; };
}

Option WithPort(std::uint16_t port) {
  return [port](Config& config) { config.port = port; };
}

Option WithUsername(std::string username) {
  return [username = std::move(username)](Config& config) { config.username = username; };
}

Option WithPassword(std::string password) {
  return [password = std::move(password)](Config& config) { config.password = password; };
}

Option WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](Config& config) { config.timeout = timeout; };
}

errors::Result<std::shared_ptr<SMTP>> NewSMTP(Config config) {
  if (config.username.empty()) return errors::Fail("empty username");
  if (config.password.empty()) return errors::Fail("empty password");
  if (config.host.empty()) config.host = kDefaultHost;
  if (config.port == 0) config.port = kDefaultPort;
  // Negative limits get the default too, not just zero.
  if (config.timeout <= std::chrono::milliseconds::zero()) config.timeout = kDefaultTimeout;
  return std::make_shared<SMTP>(std::move(config));
}

errors::Status SMTP::Send(std::string_view to, std::string_view subject, std::string_view body,
                          bool is_html) {
  // The user name serves as the From header, the envelope sender and the login name.
  const std::string message = BuildMessage(to, config_.username, subject, body, is_html);
  const Envelope envelope{.host = config_.host,
                          .port = config_.port,
                          .sender = config_.username,
                          .recipient = to,
                          .message = message};
  return SendMail(envelope, GetAuth(config_.username, config_.password), config_.timeout);
}

errors::Status SMTP::SendMessage(std::string_view to, std::string_view message) const {
  const Envelope envelope{.host = config_.host,
                          .port = config_.port,
                          .sender = config_.username,
                          .recipient = to,
                          .message = message};
  return SendMail(envelope, GetAuth(config_.username, config_.password), config_.timeout);
}

}  // namespace smtp
