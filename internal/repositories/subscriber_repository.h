// Reads and writes the tables subscriber and subscription_secret: the
// readers who follow the blog by e-mail and the key of their links.
#pragma once

#include <memory>

#include "internal/ports/subscriptions.h"
#include "internal/repositories/db.h"

namespace repositories {

class SubscriberRepository final : public subscriptions::Store {
 public:
  explicit SubscriberRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

  errors::Result<std::string> Secret(const context::Context& ctx) const override;
  errors::Result<bool> Subscribe(const context::Context& ctx, std::string_view address,
                                 std::string_view language) const override;
  errors::Result<bool> Confirm(const context::Context& ctx,
                               std::string_view address) const override;
  errors::Result<bool> Remove(const context::Context& ctx, std::string_view address) const override;
  errors::Result<std::vector<models::Subscriber>> Confirmed(
      const context::Context& ctx) const override;

 private:
  std::shared_ptr<const DB> db_;
};

std::shared_ptr<SubscriberRepository> InitSubscriberRepository(std::shared_ptr<const DB> db);

}  // namespace repositories
