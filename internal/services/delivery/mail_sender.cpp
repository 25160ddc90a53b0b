#include "internal/services/delivery/mail_sender.h"

namespace delivery {

errors::Status MailSender::Send(const context::Context&, const models::Delivery& row) const {
  auto sent = client_->SendMessage(row.Target, row.Payload);
  if (sent) return {};
  errors::Error failed = errors::Wrap(std::move(sent.error()), "mail to " + row.Target);
  if (errors::Is(failed, smtp::kPermanentRefusal)) failed = std::move(failed).WithKind(kPermanent);
  return errors::Fail(std::move(failed));
}

std::string MailSender::Destination() const {
  const smtp::Config& config = client_->GetConfig();
  return config.host + ":" + std::to_string(config.port);
}

}  // namespace delivery
