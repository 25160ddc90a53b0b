// The mail transport the e-mail log sink sends through; the SMTP client of
// common/smtp implements it, tests use a fake.
#pragma once

#include <string_view>

#include "common/errors/errors.h"

namespace logger {

class SMTPClient {
 public:
  virtual ~SMTPClient() = default;
  // Sends one message to one recipient; `is_html` selects an HTML body.
  virtual errors::Status Send(std::string_view to, std::string_view subject, std::string_view body,
                              bool is_html) = 0;
};

}  // namespace logger
