// The logger's settings and the options that build them.
#pragma once

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "common/logger/level.h"
#include "common/logger/smtp_client.h"

namespace logger {

// Every sink starts off, at the information level, without source
// positions; the file sink has no options and stays off unless set here.
struct Config {
  bool stdout_log_enabled = false;
  Level stdout_log_level = kInfo;
  bool stdout_log_add_source = false;
  bool file_log_enabled = false;
  Level file_log_level = kInfo;
  bool file_log_add_source = false;
  std::string filepath;
  bool email_log_enabled = false;
  Level email_log_level = kInfo;
  bool email_log_add_source = false;
  std::shared_ptr<SMTPClient> smtp_client;  // may be absent
  std::string email_recipient;
  std::string email_subject;
  std::size_t email_max_per_minute = 10;  // mails the e-mail sink sends in any minute
};

using ConfigOption = std::function<void(Config&)>;

// A list of options that start-up fills one by one.
class ConfigOptions {
 public:
  ConfigOptions() = default;
  ConfigOptions(std::initializer_list<ConfigOption> options) : options_(options) {}

  void Add(ConfigOption option) { options_.push_back(std::move(option)); }

  auto begin() const { return options_.begin(); }
  auto end() const { return options_.end(); }
  size_t size() const { return options_.size(); }

 private:
  std::vector<ConfigOption> options_;
};

// The default Config with the options applied in the order given.
Config NewConfig(const ConfigOptions& options);
template <class... Options>
requires(std::convertible_to<Options, ConfigOption>&&...) Config NewConfig(Options&&... options) {
  return NewConfig(ConfigOptions{ConfigOption(std::forward<Options>(options))...});
}

ConfigOption WithStdoutLogEnabled(bool enabled);
// A level text (see ParseLevel); a text that names no level changes nothing.
ConfigOption WithStdoutLogLevel(std::string level);
ConfigOption WithStdoutLogAddSource(bool add_source);

ConfigOption WithEmailLogEnabled(bool enabled);
ConfigOption WithEmailLogLevel(std::string level);
ConfigOption WithEmailLogAddSource(bool add_source);
ConfigOption WithEmailRecipient(std::string recipient);
ConfigOption WithEmailSubject(std::string subject);
// At most `count` mails a minute; 0 changes nothing.
ConfigOption WithEmailMaxPerMinute(std::size_t count);
ConfigOption WithSMTPClient(std::shared_ptr<SMTPClient> client);

}  // namespace logger
