/*
 * Turns one record into the body of one mail and hands it to the SMTP client, passing back the
 * first error met.
 */
#include "common/logger/email_writer.h"

#include "common/logger/json_text.h"

namespace logger {

errors::Result<EmailWriter> NewEmailWriter(std::string recipient, std::string subject,
                                           std::shared_ptr<SMTPClient> smtp_client) {
  if (recipient.empty()) return errors::Fail("empty recipient");
  return EmailWriter(std::move(recipient), std::move(subject), std::move(smtp_client));
}

errors::Status EmailWriter::Write(std::string_view record, std::string_view note) const {
  errors::Result<std::string> body = Indent(record);
  if (!body) return errors::Fail(std::move(body.error()));
  // A missing client is accepted at construction and only reported here, after the record has
  // proved to be JSON.
  if (smtp_client_ == nullptr) return errors::Fail("empty SMTP client");
  if (!note.empty()) body->insert(0, std::string(note) + "\n\n");
  return smtp_client_->Send(recipient_, subject_, *body, /*is_html=*/false);
}

}  // namespace logger
