// The e-mail sink's writer: each record, re-indented for reading, goes out
// as one plain-text mail.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/errors/errors.h"
#include "common/logger/smtp_client.h"

namespace logger {

class EmailWriter {
 public:
  // Mails `record` (one record text) re-indented, after `note` and an empty
  // line when `note` is not empty; a text that is not JSON is not mailed.
  // Returns the indentation or the sending error.
  errors::Status Write(std::string_view record, std::string_view note = {}) const;

  const std::string& recipient() const { return recipient_; }
  const std::string& subject() const { return subject_; }

 private:
  friend errors::Result<EmailWriter> NewEmailWriter(std::string recipient, std::string subject,
                                                    std::shared_ptr<SMTPClient> smtp_client);
  EmailWriter(std::string recipient, std::string subject, std::shared_ptr<SMTPClient> smtp_client)
      : recipient_(std::move(recipient)),
        subject_(std::move(subject)),
        smtp_client_(std::move(smtp_client)) {}

  std::string recipient_;
  std::string subject_;
  std::shared_ptr<SMTPClient> smtp_client_;
};

// Refuses an empty recipient with "empty recipient"; the subject may be empty.
errors::Result<EmailWriter> NewEmailWriter(std::string recipient, std::string subject,
                                           std::shared_ptr<SMTPClient> smtp_client);

}  // namespace logger
