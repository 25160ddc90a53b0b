// Readers' subscriptions by e-mail: a form's address is checked, stored as
// waiting and sent a confirmation letter (queued in the same transaction,
// so neither goes without the other); the letter's signed link confirms it,
// and a letter's unsubscribe link ends it. The outcome never tells whether
// the address was there before.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "internal/ports/admin.h"
#include "internal/ports/delivery.h"
#include "internal/ports/subscriptions.h"
#include "internal/services/subscriptions/address.h"
#include "internal/services/subscriptions/token.h"

namespace subscriptions {

struct Options {
  std::string site_url;      // absolute, without a trailing slash
  std::string site_name;     // the sender's display name
  std::string from_address;  // the relay account's address
  std::string destination;   // the queue's destination key of every letter
  std::chrono::hours confirm_valid{48};
};

// The confirmation letter in the reader's language; "{link}" in the body
// stands for the confirmation link.
struct ConfirmationTexts {
  std::string subject;
  std::string body;
};

// Why a form was refused: its address, or the store behind it.
using SubscribeOutcome = std::expected<void, std::variant<AddressProblem, errors::Error>>;

class Service {
 public:
  Service(std::shared_ptr<const Store> subscribers, std::shared_ptr<const delivery::Store> queue,
          std::shared_ptr<const admin::TransactionManager> tm, Options options);

  SubscribeOutcome Subscribe(const context::Context& ctx, std::string_view address,
                             std::string_view language, const ConfirmationTexts& texts,
                             Clock::time_point now) const;
  // The address confirmed, or why the link is refused; a link to an address
  // that left meanwhile confirms nothing and is refused as expired.
  std::expected<std::string, std::variant<TokenProblem, errors::Error>> Confirm(
      const context::Context& ctx, std::string_view token, Clock::time_point now) const;
  // The address removed (also when it had left already).
  std::expected<std::string, std::variant<TokenProblem, errors::Error>> Unsubscribe(
      const context::Context& ctx, std::string_view token, Clock::time_point now) const;

  // The link a letter to `address` carries to end its subscription.
  errors::Result<std::string> UnsubscribeLink(const context::Context& ctx,
                                              std::string_view address) const;

 private:
  std::shared_ptr<const Store> subscribers_;
  std::shared_ptr<const delivery::Store> queue_;
  std::shared_ptr<const admin::TransactionManager> tm_;
  const Options options_;
};

// The host of an absolute address ("https://blog.example:8443/x" ->
// "blog.example"), for message identifiers.
std::string HostOf(std::string_view url);

}  // namespace subscriptions
