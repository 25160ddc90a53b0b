// The readers who follow the blog by e-mail as the subscription pages and
// the letters see them: the table subscriber and the links' secret.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/context/context.h"
#include "common/errors/errors.h"
#include "internal/models/subscriber.h"

namespace subscriptions {

class Store {
 public:
  virtual ~Store() = default;
  // The key that signs the links, made by the migration.
  virtual errors::Result<std::string> Secret(const context::Context& ctx) const = 0;
  // A new address waits for its confirmation; an unconfirmed one is asked
  // again (its date and language renewed); a confirmed one stays as it is.
  // Whether the address now waits for a confirmation.
  virtual errors::Result<bool> Subscribe(const context::Context& ctx, std::string_view address,
                                         std::string_view language) const = 0;
  // False when the address is not there (it left meanwhile); confirming
  // twice keeps the first date.
  virtual errors::Result<bool> Confirm(const context::Context& ctx,
                                       std::string_view address) const = 0;
  // False when the address was not there.
  virtual errors::Result<bool> Remove(const context::Context& ctx,
                                      std::string_view address) const = 0;
  // Who gets the letters: the confirmed addresses, in the order they came.
  virtual errors::Result<std::vector<models::Subscriber>> Confirmed(
      const context::Context& ctx) const = 0;
};

}  // namespace subscriptions
