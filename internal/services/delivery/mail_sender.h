// The sender of the queue's "mail" rows: each row's payload is a whole
// letter, sent as it is to the row's target through the one relay.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/smtp/smtp.h"
#include "internal/ports/delivery.h"

namespace delivery {

inline constexpr std::string_view kMailKind = "mail";

class MailSender final : public Sender {
 public:
  explicit MailSender(std::shared_ptr<const smtp::SMTP> client) : client_(std::move(client)) {}

  // A refusal of the recipient or the letter for good (a 5xx) carries
  // kPermanent; anything else is tried again.
  errors::Status Send(const context::Context& ctx, const models::Delivery& row) const override;
  // The destination key of every letter: all go through the relay, so the
  // per-destination limit is the relay's.
  std::string Destination() const;

 private:
  std::shared_ptr<const smtp::SMTP> client_;
};

}  // namespace delivery
